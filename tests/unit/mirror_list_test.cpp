// SPDX-License-Identifier: MIT
#include "core/mirror_list.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;

// Checks a mirror list that is a plain sequence of strings: file entries come first, command-line
// URLs follow untrimmed, and distinct_entries keeps the first of each set of exact repeats.
TEST(MirrorList, puts_file_entries_before_command_line_urls) {
    EXPECT_THAT(core::gather_mirror_list({"f1", "f2"}, std::vector<std::string>{"u1", " u2 "}),
                ElementsAre("f1", "f2", "u1", " u2 "));
    EXPECT_THAT(core::gather_mirror_list({"f1"}, std::nullopt), ElementsAre("f1"));
    EXPECT_TRUE(core::gather_mirror_list({}, std::nullopt).empty());
}

TEST(MirrorList, removes_exact_repeats_only) {
    // Case and a .git suffix make entries differ, so just the second a and the second empty entry
    // go.
    EXPECT_THAT(core::distinct_entries({"a", "", "A", "a", "a.git", "", "b"}),
                ElementsAre("a", "", "A", "a.git", "b"));
    // Longer than the short-string buffer, so moving an entry forward moves its heap text.
    const std::string x = "https://example.com/owner/a-repository-with-a-long-name-x";
    const std::string y = "https://example.com/owner/a-repository-with-a-long-name-y";
    // Entries 0, 2 and 5 remain, moved to 0, 1 and 2.
    EXPECT_THAT(core::distinct_entries({x, x, y, x, y, x + ".git"}), ElementsAre(x, y, x + ".git"));
}

} // namespace

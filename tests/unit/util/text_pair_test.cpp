// SPDX-License-Identifier: MIT
#include "core/util/text_pair.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(TextPair, holds_both_parts_end_to_end_and_a_copy_of_its_own) {
    struct Case {
        std::string first;
        std::string second;
    };
    const std::vector<Case> cases = {{"", ""},
                                     {"https://h/o/r.git", ""},
                                     {"", "words"},
                                     {"https://h/o/r.git", "a description\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + "|" + c.second);
        core::TextPair pair(c.first, c.second);
        EXPECT_EQ(pair.first(), c.first);
        EXPECT_EQ(pair.second(), c.second);
        EXPECT_EQ(pair.whole(), c.first + c.second);
        core::TextPair copy = pair;
        const core::TextPair moved = std::move(pair);
        pair = core::TextPair("x", "y");
        EXPECT_EQ(copy.first(), c.first);
        EXPECT_EQ(copy.second(), c.second);
        EXPECT_EQ(moved.whole(), c.first + c.second);
        copy = pair;
        EXPECT_EQ(copy.whole(), "xy");
    }
}

} // namespace

// SPDX-License-Identifier: MIT
#include "core/input/list_file.hpp"
#include "core/input/mirror_list.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::Each;
using ::testing::ElementsAre;

// Checks how file entries and command-line URLs become one ordered mirror list, how repeats are
// merged, and which terms an entry's origin gives it. The cases on repeats build a list with
// gather_mirror_list or add, pass it through distinct_entries and read back one field of each
// entry. The three helpers turn a list into a plain vector of that field, so one comparison covers
// content, count and order.
std::vector<std::string> urls_of(const core::MirrorList& list) {
    std::vector<std::string> urls;
    for (const core::MirrorEntry& entry : list.entries) {
        urls.emplace_back(entry.url());
    }
    return urls;
}

std::vector<core::EntryOrigin> origins_of(const core::MirrorList& list) {
    std::vector<core::EntryOrigin> origins;
    for (const core::MirrorEntry& entry : list.entries) {
        origins.push_back(entry.origin);
    }
    return origins;
}

std::vector<std::string> descriptions_of(const core::MirrorList& list) {
    std::vector<std::string> descriptions;
    for (const core::MirrorEntry& entry : list.entries) {
        descriptions.emplace_back(entry.description_text());
    }
    return descriptions;
}

TEST(MirrorList, puts_file_entries_before_command_line_urls) {
    const core::MirrorList list =
        core::gather_mirror_list({"f1", "f2"}, std::vector<std::string>{"u1", " u2 "});
    // The blanks around u2 stay: gathering does not trim a command-line URL.
    EXPECT_THAT(urls_of(list), ElementsAre("f1", "f2", "u1", " u2 "));
    EXPECT_THAT(origins_of(list), Each(core::EntryOrigin::given));
    EXPECT_THAT(urls_of(core::gather_mirror_list({"f1"}, std::nullopt)), ElementsAre("f1"));
    EXPECT_TRUE(core::gather_mirror_list({}, std::nullopt).empty());
}

// The list file's text gives the entries split_list_entries gives, each line once, before the
// command-line URLs.
TEST(MirrorList, from_the_file_text_holds_the_entries_split_list_entries_gives) {
    // Mixes LF, CRLF and lone CR, with and without a final line end, where a stray empty last
    // entry could appear.
    const std::vector<std::string> texts = {"", "a", "a\n", " a \r\n\r\nb\rc", "\n\n", "x\ny\n"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // Taken from split_list_entries itself, so the two ways of reading a text are held equal
        // whatever the splitting rules are.
        std::vector<std::string> expected = core::split_list_entries(text);
        expected.emplace_back("u1");
        EXPECT_EQ(urls_of(core::gather_mirror_list_from_text(text, std::vector<std::string>{"u1"})),
                  expected);
    }
}

TEST(MirrorList, removes_exact_repeats_only) {
    // Entries are compared as they stand: case and a .git suffix make a difference, and an empty
    // entry is an entry too. Seven become five, the second a and the second empty one falling out.
    EXPECT_THAT(urls_of(core::distinct_entries(
                    core::gather_mirror_list({"a", "", "A", "a", "a.git", "", "b"}, std::nullopt))),
                ElementsAre("a", "", "A", "a.git", "b"));
    // Longer than the short-string buffer, so moving an entry forward moves its heap text.
    const std::string x = "https://example.com/owner/a-repository-with-a-long-name-x";
    // As long as x and different in the last letter alone, so the whole text must be compared to
    // tell them apart.
    const std::string y = "https://example.com/owner/a-repository-with-a-long-name-y";
    // The entries at 0, 2 and 5 survive and close up to 0, 1 and 2.
    EXPECT_THAT(urls_of(core::distinct_entries(
                    core::gather_mirror_list({x, x, y, x, y, x + ".git"}, std::nullopt))),
                ElementsAre(x, y, x + ".git"));
}

// A repository both given and discovered, or discovered twice, keeps its first place and is
// mirrored by the strictest terms of its occurrences: private at the source stays private, and
// one left out is sent when another occurrence asks for it.
TEST(MirrorList, a_repeated_entry_keeps_the_highest_origin_at_its_first_place) {
    using enum core::EntryOrigin;
    core::MirrorList list;
    // p is public, given, public and ends as given; s is public, then private, and ends private; o
    // is left out, then given, and ends given; l stays left out because both its occurrences are.
    for (const auto& [url, origin] :
         {std::pair{"p", discovered_public}, std::pair{"g", given},
          std::pair{"s", discovered_public}, std::pair{"p", given},
          std::pair{"g", discovered_public}, std::pair{"s", discovered_private},
          std::pair{"p", discovered_public}, std::pair{"o", left_out}, std::pair{"l", left_out},
          std::pair{"o", given}, std::pair{"l", left_out}}) {
        list.add(url, origin);
    }
    const core::MirrorList distinct = core::distinct_entries(std::move(list));
    EXPECT_THAT(urls_of(distinct), ElementsAre("p", "g", "s", "o", "l"));
    EXPECT_THAT(origins_of(distinct),
                ElementsAre(given, given, discovered_private, given, left_out));
}

TEST(MirrorList, a_repeated_entry_keeps_the_first_description_one_of_its_occurrences_has) {
    using enum core::EntryOrigin;
    core::MirrorList list = core::gather_mirror_list({"a", "b"}, std::nullopt);
    // b was given without a description: it keeps the place of its first occurrence and takes the
    // text of this one.
    list.add("b", discovered_public, "found b");
    list.add("a", discovered_public, "");
    list.add("c", discovered_private, "first c");
    list.add("c", discovered_public, "second c");
    const core::MirrorList distinct = core::distinct_entries(std::move(list));
    EXPECT_THAT(urls_of(distinct), ElementsAre("a", "b", "c"));
    EXPECT_THAT(descriptions_of(distinct), ElementsAre("", "found b", "first c"));
}

TEST(MirrorList, terms_follow_the_origin) {
    using enum core::EntryOrigin;
    // The pair reads as private mirror, then source token sent.
    const auto terms = [](core::EntryOrigin origin, bool private_run) {
        const core::MirrorTerms t = core::mirror_terms(origin, private_run);
        return std::pair{t.private_mirror, t.send_source_token};
    };
    // For given and discovered_public the run's own setting decides privacy; of these two, just
    // given sends the source token.
    EXPECT_EQ(terms(given, false), std::pair(false, true));
    EXPECT_EQ(terms(given, true), std::pair(true, true));
    EXPECT_EQ(terms(discovered_public, false), std::pair(false, false));
    EXPECT_EQ(terms(discovered_public, true), std::pair(true, false));
    // Private although the run is not: the source's privacy outweighs the run's setting.
    EXPECT_EQ(terms(discovered_private, false), std::pair(true, true));
    // Never sent: nothing to give it.
    EXPECT_EQ(terms(left_out, false), std::pair(true, false));
}

} // namespace

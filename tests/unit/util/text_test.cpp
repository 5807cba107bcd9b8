// SPDX-License-Identifier: MIT
#include "core/util/text.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Text, finds_the_first_malformed_utf8_byte) {
    struct Case {
        std::string text;
        std::optional<std::size_t> invalid_at;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"https://example.com/a.git", std::nullopt},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"ab\xff", 2},
        {"\xc0\xaf", 0},         // overlong "/"
        {"x\xed\xa0\x80", 1},    // UTF-16 surrogate
        {"\xf4\x90\x80\x80", 0}, // above U+10FFFF
        {"ok\xe2\x82", 2},       // truncated sequence
        {"\x80", 0},             // lone continuation byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::find_invalid_utf8(c.text), c.invalid_at) << c.text;
    }
}

TEST(Text, cuts_to_a_number_of_characters_at_a_character_boundary) {
    struct Case {
        std::string_view text;
        std::size_t characters;
        std::string_view kept;
    };
    const std::vector<Case> cases = {
        {.text = "abc", .characters = 2, .kept = "ab"},
        {.text = "abc", .characters = 3, .kept = "abc"},
        {.text = "abc", .characters = 9, .kept = "abc"},
        {.text = "abc", .characters = 0, .kept = ""},
        {.text = "", .characters = 1, .kept = ""},
        // é (2 bytes), € (3), 😀 (4): counted once each, never split.
        {.text = "a\u00e9\u20ac\U0001F600b", .characters = 1, .kept = "a"},
        {.text = "a\u00e9\u20ac\U0001F600b", .characters = 2, .kept = "a\u00e9"},
        {.text = "a\u00e9\u20ac\U0001F600b", .characters = 3, .kept = "a\u00e9\u20ac"},
        {.text = "a\u00e9\u20ac\U0001F600b", .characters = 4, .kept = "a\u00e9\u20ac\U0001F600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " to " + std::to_string(c.characters));
        EXPECT_EQ(core::first_characters(c.text, c.characters), c.kept);
    }
}

TEST(Text, trims_unicode_white_space_but_not_the_byte_order_mark) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  url\t", "url"},
        {"\xc2\xa0url\xc2\xa0", "url"},          // no-break space
        {"\xe3\x80\x80url\xe2\x80\xa8", "url"},  // ideographic space, line separator
        {"\xef\xbb\xbfurl ", "\xef\xbb\xbfurl"}, // BOM stays
        {" \xef\xbb\xbf", "\xef\xbb\xbf"},
        {"a b", "a b"},
        {" \t\v\f ", ""},
        {"\xc3\xa9", "\xc3\xa9"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(core::trim_unicode_whitespace(input), expected) << input;
    }
}

TEST(Text, escapes_terminal_controls_and_keeps_the_rest) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain text", "plain text"},
        // One line whatever the text holds: line breaks are shown, tabs kept.
        {"line\nnext\ttab", "line\\nnext\ttab"},
        {"a\r\n2026 | INFO | forged", "a\\x0d\\n2026 | INFO | forged"},
        {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},
        {"\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07"},
        {"\x1b[2J\r", "\\x1b[2J\\x0d"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\u009b31m"},
        {"bad \xff\xfe", "bad \\xff\\xfe"},
        {"\x9b"
         "2J",
         "\\x9b2J"}, // the one-byte CSI, not UTF-8
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(core::escape_control_characters(input), expected);
    }
}

TEST(Text, finds_and_hides_the_password_of_a_url_and_nothing_else) {
    struct Case {
        std::string url;
        std::string shown;
        std::string password;
    };
    const std::vector<Case> cases = {
        {"https://user:secret@github.com/o/r.git", "https://user:***@github.com/o/r.git", "secret"},
        {"https://user:s:e@cr@et@host/o/r", "https://user:***@host/o/r", "s:e@cr@et"},
        {"https://:token@host", "https://:***@host", "token"},
        {"ssh://bob:p%40ss@host/r", "ssh://bob:***@host/r", "p%40ss"},
        {"https://user:@host/r", "https://user:***@host/r", ""},
        {"https://user@host/o/r", "https://user@host/o/r", ""},
        {"https://host/o/a:b@c", "https://host/o/a:b@c", ""},
        {"https://host?q=a:b@c", "https://host?q=a:b@c", ""},
        {"git@github.com:o/r.git", "git@github.com:o/r.git", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::hide_url_password(c.url), c.shown) << c.url;
        EXPECT_EQ(core::url_password(c.url), c.password) << c.url;
    }
}

TEST(Text, compares_ignoring_the_case_of_ascii_letters_only) {
    EXPECT_TRUE(core::equal_ignoring_case("OctoCat-1", "octocat-1"));
    EXPECT_FALSE(core::equal_ignoring_case("octocat", "octocats"));
    // Bytes beyond ASCII are compared as they are, whatever the locale says of them.
    EXPECT_FALSE(core::equal_ignoring_case("\xc3\x89", "\xc3\xa9"));
    EXPECT_TRUE(core::starts_with_ignoring_case("HTTPS://h", "https://"));
    EXPECT_FALSE(core::starts_with_ignoring_case("http", "https://"));
    EXPECT_TRUE(core::starts_with_ignoring_case("x", ""));
}

} // namespace

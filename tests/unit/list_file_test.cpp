// SPDX-License-Identifier: MIT
#include "core/list_file.hpp"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

TEST(ListFile, splits_lines_at_every_kind_of_line_end_and_trims_them) {
    struct Case {
        std::string text;
        std::vector<std::string> entries;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\n", {"a", ""}},
        {"\n", {""}},
        {"a\r\rb", {"a", "", "b"}},
        {"  a \t\r\n\tb\xc2\xa0\n", {"a", "b"}},
        {"\xef\xbb\xbf"
         "a\nb",
         {"\xef\xbb\xbf"
          "a",
          "b"}},
        {"a\x0b"
         "b\x0c"
         "c",
         {"a\x0b"
          "b\x0c"
          "c"}}, // only LF and CR end a line
    };
    for (const Case& c : cases) {
        EXPECT_THAT(core::split_list_entries(c.text), ElementsAreArray(c.entries)) << c.text;
    }
}

TEST(ListFile, decodes_in_the_locale_character_set) {
    EXPECT_EQ(core::decode_list_file("caf\xc3\xa9", "UTF-8", "f"), "caf\xc3\xa9");
    EXPECT_EQ(core::decode_list_file("caf\xc3\xa9", "ANSI_X3.4-1968", "f"), "caf\xc3\xa9");
    EXPECT_EQ(core::decode_list_file("caf\xe9", "ISO-8859-1", "f"), "caf\xc3\xa9");
}

TEST(ListFile, refuses_text_that_the_character_set_cannot_decode) {
    try {
        static_cast<void>(core::decode_list_file("ok\n\xff", "UTF-8", "urls.txt"));
        FAIL() << "invalid UTF-8 was accepted";
    } catch (const core::ListFileError& error) {
        EXPECT_THAT(error.what(), HasSubstr("'urls.txt'"));
        EXPECT_THAT(error.what(), HasSubstr("not valid UTF-8"));
    }
    EXPECT_THROW(static_cast<void>(core::decode_list_file("\xa4", "EUC-JP", "f")),
                 core::ListFileError);
}

TEST(ListFile, reports_files_that_cannot_be_read_with_their_name_and_reason) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("ferolan-list-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {(dir / "missing.txt").string(), "No such file or directory"},
        {dir.string(), "Is a directory"},
    };
    for (const auto& [path, reason] : cases) {
        try {
            static_cast<void>(core::read_list_file(path));
            ADD_FAILURE() << path << " was read";
        } catch (const core::ListFileError& error) {
            EXPECT_THAT(error.what(), HasSubstr("'" + path + "'"));
            EXPECT_THAT(error.what(), HasSubstr(reason));
        }
    }
    const auto file = dir / "urls.txt";
    std::ofstream(file) << "https://example.com/a.git\r\n\r\nhttps://example.com/b.git";
    EXPECT_THAT(core::read_list_file(file.string()),
                ElementsAreArray({"https://example.com/a.git", "", "https://example.com/b.git"}));
    std::filesystem::remove_all(dir);
}

} // namespace

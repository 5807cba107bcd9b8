// SPDX-License-Identifier: MIT
#include "core/list_file.hpp"
#include "tests/support/temp_dir.hpp"

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAreArray;

// Checks the path from a list file to its entries in three parts: splitting text into trimmed
// lines, decoding bytes from a named character set to UTF-8, and reading a file by its path. A
// line end closes a line rather than separating two, so one LF after a gives one entry and two
// give a second, empty one; CRLF counts once. Text that cannot be decoded and files that cannot be
// read surface as ListFileError.
TEST(ListFile, splits_lines_at_every_kind_of_line_end_and_trims_them) {
    struct Case {
        std::string text;
        std::vector<std::string> entries;
    };
    // Trimming takes the no-break space \xc2\xa0 as well as blanks and tabs, but the bytes
    // \xef\xbb\xbf at the start of the text stay in the first entry.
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
    // ASCII, as the C locale names it on glibc: bytes above 0x7f are still taken and come out
    // unchanged.
    EXPECT_EQ(core::decode_list_file("caf\xc3\xa9", "ANSI_X3.4-1968", "f"), "caf\xc3\xa9");
    // 0xe9 is one byte in ISO-8859-1 and becomes the two bytes c3 a9, since the result is UTF-8.
    EXPECT_EQ(core::decode_list_file("caf\xe9", "ISO-8859-1", "f"), "caf\xc3\xa9");
}

TEST(ListFile, refuses_text_that_the_character_set_cannot_decode_naming_the_first_bad_byte) {
    struct Case {
        std::string bytes;
        std::string codeset;
        std::string message;
    };
    // Offsets count bytes from 0 over the whole text, not within the line: in the last row 100000
    // line ends, 21 bytes of URL up to o/ and the x put 0x80 at 100022. A sequence cut off by the
    // end of the text is reported at its first byte, 0xc3 at 24.
    const std::vector<Case> cases = {
        {"ok\n\xff", "UTF-8",
         "cannot read list file 'urls.txt': not valid UTF-8 text (byte 0xff at offset 3)"},
        {"https://github.com/o/caf\xc3", "UTF-8",
         "cannot read list file 'urls.txt': not valid UTF-8 text (byte 0xc3 at offset 24)"},
        {std::string(100000, '\n') + "https://github.com/o/x\x80y\n", "UTF-8",
         "cannot read list file 'urls.txt': not valid UTF-8 text (byte 0x80 at offset 100022)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            static_cast<void>(core::decode_list_file(c.bytes, c.codeset, "urls.txt"));
            ADD_FAILURE() << "invalid text was accepted";
        } catch (const core::ListFileError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
    // 0xa4 opens a two-byte character in EUC-JP, so text that ends there is incomplete.
    EXPECT_THROW(static_cast<void>(core::decode_list_file("\xa4", "EUC-JP", "f")),
                 core::ListFileError);
}

TEST(ListFile, reports_files_that_cannot_be_read_with_their_name_and_reason) {
    const testsupport::TempDir dir;
    const std::string unreadable =
        dir.write_file("secret.txt", "https://example.com/a.git\n").string();
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    struct Case {
        std::string path;
        std::string reason;
    };
    std::vector<Case> cases = {
        {(dir.path() / "missing.txt").string(), "No such file or directory"},
        {dir.path().string(), "Is a directory"},
        // Opens fine but every read fails: the error comes from read(), not open().
        {"/proc/self/mem", "Input/output error"},
    };
    // Root reads a file whatever its mode.
    if (::geteuid() != 0) {
        cases.push_back({unreadable, "Permission denied"});
    }
    for (const Case& c : cases) {
        try {
            static_cast<void>(core::read_list_file(c.path));
            ADD_FAILURE() << c.path << " was read";
        } catch (const core::ListFileError& error) {
            EXPECT_EQ(error.what(), "cannot read list file '" + c.path + "': " + c.reason);
        }
    }
    const auto file =
        dir.write_file("urls.txt", "https://example.com/a.git\r\n\r\nhttps://example.com/b.git");
    // The empty line keeps its place as an empty entry, and the last line counts without a line
    // end.
    EXPECT_THAT(core::read_list_file(file.string()),
                ElementsAreArray({"https://example.com/a.git", "", "https://example.com/b.git"}));
}

} // namespace

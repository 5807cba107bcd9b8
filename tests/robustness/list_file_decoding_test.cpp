// SPDX-License-Identifier: MIT
// Decoding a list file from the locale's character set where the UTF-8 text comes out many
// times longer than the bytes that went in, or where the converter holds text back until the
// input ends.

#include "core/input/list_file.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ListFileDecoding, keeps_text_whole_that_grows_more_than_fourfold_in_utf8) {
    // TSCII writes the Tamil ligature "shri" as the one byte 0x82: four code points, twelve
    // bytes of UTF-8.
    const std::string shri = "\xe0\xae\xb8\xe0\xaf\x8d\xe0\xae\xb0\xe0\xaf\x80";
    std::string bytes = "https://github.com/o/";
    std::string expected = bytes;
    for (int i = 0; i < 100; ++i) {
        bytes += '\x82';
        expected += shri;
    }

    EXPECT_EQ(core::decode_list_file(bytes + "\n", "TSCII", "list.txt").value(), expected + "\n");
}

TEST(ListFileDecoding, keeps_the_last_character_when_the_converter_holds_it_back) {
    // TSCII writes the vowel sign E (0xa6) before its consonant and Unicode after it, so the
    // converter keeps it until it sees what follows; here the file ends first.
    EXPECT_EQ(core::decode_list_file("https://github.com/o/x\xa6", "TSCII", "list.txt").value(),
              "https://github.com/o/x\xe0\xaf\x86");
}

} // namespace

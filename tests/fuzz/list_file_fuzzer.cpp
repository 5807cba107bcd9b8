// SPDX-License-Identifier: MIT
// Fuzzes the list-file reader: decoding raw bytes in a locale's character set, then splitting
// the text into entries. Whatever the bytes, it either refuses them with an error that names
// the file, or yields valid UTF-8 entries, one per line, without line ends or padding.

#include "core/input/list_file.hpp"
#include "core/util/text.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Character sets a locale may name (the empty one is the C locale's): single- and multi-byte,
// stateful, and one (TSCII) whose UTF-8 form can be twelve times as long as its bytes.
constexpr std::array<const char*, 12> CODESETS = {
    "UTF-8",  "",       "ANSI_X3.4-1968", "ISO-8859-1", "ISO-8859-15", "CP1252",
    "KOI8-R", "EUC-JP", "GB18030",        "BIG5-HKSCS", "TSCII",       "ISO-2022-JP",
};

constexpr std::string_view PATH = "list file.txt";

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Lines in `text` as the reader defines them: each LF, CRLF or lone CR ends one, and text
// after the last line end is one more.
std::size_t count_lines(std::string_view text) {
    std::size_t lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            ++lines;
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        }
    }
    const bool open_last_line = !text.empty() && text.back() != '\n' && text.back() != '\r';
    return lines + (open_last_line ? 1 : 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string codeset = CODESETS[data[0] % CODESETS.size()];
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const core::Result<std::string> decoded =
        core::decode_list_file(std::move(bytes), codeset, std::string(PATH));
    if (!decoded) {
        check(decoded.error().message.starts_with("cannot read list file '" + std::string(PATH) +
                                                  "': "));
        return 0;
    }
    const std::string& text = *decoded;
    check(core::is_valid_utf8(text));

    const auto entries = core::split_list_entries(text);
    check(entries.size() == count_lines(text));
    for (const std::string& entry : entries) {
        check(core::is_valid_utf8(entry));
        check(entry.find_first_of("\r\n") == std::string::npos);
        check(core::trim_unicode_whitespace(entry) == entry);
    }
    return 0;
}

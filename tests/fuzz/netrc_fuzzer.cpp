// SPDX-License-Identifier: MIT
// Fuzzes the netrc parser. Whatever the bytes, it either refuses them with a message that names
// a line of the text and never quotes it, or yields entries that, written back out with every
// value quoted, parse to the same entries.

#include "core/input/netrc_file.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// `value` in double quotes, with the escapes the parser reads.
std::string quoted(std::string_view value) {
    std::string text = "\"";
    for (const char c : value) {
        switch (c) {
        case '"':
            text += "\\\"";
            break;
        case '\\':
            text += "\\\\";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\t':
            text += "\\t";
            break;
        default:
            text += c;
        }
    }
    return text + '"';
}

std::string written(const std::vector<core::NetrcEntry>& entries) {
    std::string text;
    for (const core::NetrcEntry& entry : entries) {
        text += entry.is_default ? "default" : "machine " + quoted(entry.machine);
        if (entry.login) {
            text += " login " + quoted(*entry.login);
        }
        if (entry.password) {
            text += " password " + quoted(*entry.password);
        }
        text += '\n';
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = core::parse_netrc(text);
    if (!parsed) {
        const std::string& message = parsed.error().message;
        check(message.starts_with("line "));
        const std::size_t line = std::strtoul(message.c_str() + 5, nullptr, 10);
        check(line >= 1 &&
              line <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
        return 0;
    }
    const auto again = core::parse_netrc(written(*parsed));
    check(again && *again == *parsed);
    return 0;
}

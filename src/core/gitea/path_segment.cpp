// SPDX-License-Identifier: MIT
#include "core/gitea/path_segment.hpp"

#include <fmt/format.h>

namespace core {

// Percent-encodes text byte by byte, so "/" becomes "%2F" and a multi-byte UTF-8 character becomes
// several escapes.
std::string path_segment(std::string_view text) {
    std::string segment;
    for (const char c : text) {
        // A plain char may be negative, which would format with a minus sign.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        segment += unreserved ? std::string(1, c) : fmt::format("%{:02X}", byte);
    }
    return segment;
}

} // namespace core

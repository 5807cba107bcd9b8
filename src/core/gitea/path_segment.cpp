// SPDX-License-Identifier: MIT
#include "core/gitea/path_segment.hpp"

#include <fmt/format.h>

namespace core {

// Percent-encodes names byte by byte, so a '/' in an owner or repository name becomes %2F and
// cannot split the route that repository_url builds; git_url and suffix go in as given.
std::string path_segment(std::string_view text) {
    std::string segment;
    for (const char c : text) {
        // Unsigned, so that a UTF-8 byte such as 0xC3 is written as %C3 and not as a negative
        // number.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        segment += unreserved ? std::string(1, c) : fmt::format("%{:02X}", byte);
    }
    return segment;
}

std::string repository_url(std::string_view git_url, std::string_view owner, std::string_view name,
                           std::string_view suffix) {
    return fmt::format("{}/api/v1/repos/{}/{}{}", git_url, path_segment(owner), path_segment(name),
                       suffix);
}

} // namespace core

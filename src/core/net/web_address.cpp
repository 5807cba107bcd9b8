// SPDX-License-Identifier: MIT
#include "core/net/web_address.hpp"

#include "core/util/text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace core {
namespace {

constexpr unsigned MOST_PORT = 65535;

bool is_host_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
}

bool is_segment_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' ||
           c == '~';
}

std::string lower(std::string_view text) {
    std::string lowered(text);
    std::ranges::transform(lowered, lowered.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

Result<void> check_port(std::string_view port) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value == 0 ||
        value > MOST_PORT) {
        return Error{"the address's port is not a number from 1 to 65535"};
    }
    return {};
}

Result<std::vector<std::string>> split_path(std::string_view path) {
    std::vector<std::string> segments;
    while (!path.empty()) {
        // `path` starts with the '/' before its next segment.
        path.remove_prefix(1);
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
        if (segment.empty() && path.empty()) {
            break;
        }
        if (segment.empty() || segment == "." || segment == ".." ||
            !std::ranges::all_of(segment, is_segment_character)) {
            return Error{"the address's path holds a part that names no account (only letters, "
                         "digits and -._~ between single slashes)"};
        }
        segments.emplace_back(segment);
    }
    return segments;
}

} // namespace

std::string WebAddress::origin() const {
    return port.empty() ? scheme + "://" + host : scheme + "://" + host + ":" + port;
}

bool looks_like_web_address(std::string_view text) {
    return starts_with_ignoring_case(text, "https://") ||
           starts_with_ignoring_case(text, "http://");
}

Result<WebAddress> parse_web_address(std::string_view text) {
    if (!looks_like_web_address(text)) {
        return Error{"the address must start with https:// or http://"};
    }
    if (text.find_first_of("?#") != std::string_view::npos) {
        return Error{"the address must not hold a query (?) or a fragment (#)"};
    }
    WebAddress address;
    const std::size_t scheme_end = text.find("://");
    address.scheme = lower(text.substr(0, scheme_end));
    std::string_view rest = text.substr(scheme_end + 3);
    const std::size_t path_start = rest.find('/');
    const std::string_view authority = rest.substr(0, path_start);
    if (authority.find('@') != std::string_view::npos) {
        return Error{"the address must not hold a user name or a password"};
    }
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty() || !std::ranges::all_of(host, is_host_character) || host.front() == '.' ||
        host.front() == '-') {
        return Error{"the address names no host"};
    }
    address.host = lower(host);
    if (colon != std::string_view::npos) {
        address.port = std::string(authority.substr(colon + 1));
        if (auto port = check_port(address.port); !port) {
            return std::move(port).error();
        }
    }
    auto path = split_path(path_start == std::string_view::npos ? std::string_view()
                                                                : rest.substr(path_start));
    if (!path) {
        return std::move(path).error();
    }
    address.path = std::move(path).value();
    return address;
}

} // namespace core

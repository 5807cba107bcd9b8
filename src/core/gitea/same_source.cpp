// SPDX-License-Identifier: MIT
#include "core/gitea/same_source.hpp"

#include <algorithm>
#include <string>

namespace core {
namespace {

// ASCII only: std::tolower follows the user's locale, which may fold other bytes too.
std::string lower(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lowered;
}

std::string_view default_port(std::string_view scheme) {
    if (scheme == "http") {
        return "80";
    }
    if (scheme == "https") {
        return "443";
    }
    if (scheme == "git") {
        return "9418";
    }
    if (scheme == "ssh") {
        return "22";
    }
    // Empty for an unknown scheme, so an explicit port there never equals the default and is kept.
    return {};
}

// The path without what a user would not count: trailing slashes and one ".git".
std::string_view significant_path(std::string_view path) {
    while (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    // Only one ".git" goes, and only in lower case: "/a/b.git/" becomes "/a/b".
    if (path.ends_with(".git")) {
        path.remove_suffix(4);
    }
    // Removing ".git" can bare another slash: "/a/.git" becomes "/a/", then "/a".
    while (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    return path;
}

// One spelling of the repository an address names.
std::string canonical(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    // With no scheme there is no host to pick out, so "git@Host:a/b.git" becomes "git@Host:a/b"
    // with its case and user kept.
    if (scheme_end == std::string_view::npos) {
        return std::string(significant_path(url));
    }
    const std::string scheme = lower(url.substr(0, scheme_end));
    std::string_view rest = url.substr(scheme_end + 3);
    // find_first_of gives npos when nothing follows the host; min turns that into the full length,
    // which leaves an empty path.
    const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    // The last "@" ends the credentials, so a password that itself holds "@" is dropped whole.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    const std::size_t colon = authority.rfind(':');
    const std::size_t bracket = authority.rfind(']');
    // A colon inside brackets belongs to an IPv6 address: "[::1]" has no port, while "[::1]:3000"
    // has port 3000.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (port == default_port(scheme)) {
        port = {};
    }
    std::string shown = scheme + "://" + lower(host);
    if (!port.empty()) {
        shown += ':';
        shown += port;
    }
    shown += significant_path(rest.substr(authority_end));
    return shown;
}

} // namespace

bool same_source(std::string_view a, std::string_view b) {
    return canonical(a) == canonical(b);
}

} // namespace core

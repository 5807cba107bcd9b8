// SPDX-License-Identifier: MIT
#include "core/gitea/repository_name.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace core {
namespace {

// Turns a clone URL into a repository name and tells whether Gitea would take it. repository_name
// does no checking: a URL ending in '/' yields an empty name, which check_gitea_name then refuses.
// The check stops at the first rule broken, so its error names one reason, and it goes through
// compared_name so that suffixes match in any case.
constexpr std::size_t MAX_NAME_LENGTH = 100;

} // namespace

std::string repository_name(std::string_view url) {
    const std::size_t slash = url.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    constexpr std::string_view suffix = ".git";
    std::string name;
    name.reserve(last.size());
    std::size_t pos = 0;
    while (pos < last.size()) {
        // Text joined by a removal is not looked at again: "a.gi.gitt" loses its middle ".git" and
        // comes out as "a.git", which check_gitea_name refuses.
        if (last.substr(pos, suffix.size()) == suffix) {
            pos += suffix.size();
        } else {
            name.push_back(last[pos]);
            ++pos;
        }
    }
    return name;
}

std::string compared_name(std::string_view name) {
    std::string lower(name);
    // The unsigned char parameter matters: std::tolower is undefined for a negative value other
    // than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

Result<void> check_gitea_name(std::string_view name) {
    if (name.empty()) {
        return Error{"the name is empty"};
    }
    const bool allowed = std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
    });
    if (!allowed) {
        return Error{"only ASCII letters, digits, '-', '_' and '.' are allowed"};
    }
    if (name.size() > MAX_NAME_LENGTH) {
        return Error{fmt::format("the name is longer than {} characters", MAX_NAME_LENGTH)};
    }
    if (name == "." || name == ".." || name == "-") {
        return Error{"the name is reserved"};
    }
    if (name.find("..") != std::string_view::npos) {
        return Error{"Gitea 1.24 and later refuse '..' inside a name"};
    }
    const std::string lower = compared_name(name);
    for (const std::string_view suffix : {".git", ".wiki", ".rss", ".atom"}) {
        if (lower.ends_with(suffix)) {
            return Error{fmt::format("names ending in {} are not allowed", suffix)};
        }
    }
    return {};
}

} // namespace core

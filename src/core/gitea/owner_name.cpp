// SPDX-License-Identifier: MIT
#include "core/gitea/owner_name.hpp"

#include "core/util/text.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace core {
namespace {

// The names Gitea keeps for its own routes (models/user: reservedUsernames) that a name of
// the allowed characters could spell; those beginning with '.' fail the first-character rule.
constexpr std::array<std::string_view, 31> RESERVED = {
    "admin",         "api",           "assets", "attachments",   "avatar",  "avatars",
    "captcha",       "commits",       "debug",  "error",         "explore", "favicon.ico",
    "ghost",         "issues",        "login",  "manifest.json", "metrics", "milestones",
    "new",           "notifications", "org",    "pulls",         "raw",     "repo",
    "repo-avatars",  "robots.txt",    "search", "ssh_info",      "user",    "v2",
    "gitea-actions",
};

// Plain ranges keep the answer independent of the locale, and bytes of non-ASCII characters fall
// outside them even where char is signed.
bool is_letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_separator(char c) {
    return c == '-' || c == '_' || c == '.';
}

} // namespace

// The first rule broken gives the reason, so the order decides what the user reads. The empty
// check must stay ahead of front() and back(), which need at least one character.
Result<void> check_owner_name(std::string_view name) {
    if (name.empty()) {
        return Error{"it is empty"};
    }
    if (name.size() > MAX_OWNER_NAME) {
        return Error{fmt::format("it is longer than {} characters", MAX_OWNER_NAME)};
    }
    if (!std::all_of(name.begin(), name.end(),
                     [](char c) { return is_letter_or_digit(c) || is_separator(c); })) {
        return Error{"only ASCII letters, digits, '-', '_' and '.' may make an owner's name"};
    }
    if (!is_letter_or_digit(name.front())) {
        return Error{"an owner's name begins with a letter or a digit"};
    }
    if (is_separator(name.back())) {
        return Error{"an owner's name does not end with '-', '_' or '.'"};
    }
    // Starts at 1 so that a character before it exists. In "a-_b" the pair is found at 2, where
    // '_' follows '-'.
    for (std::size_t at = 1; at < name.size(); ++at) {
        if (is_separator(name[at]) && is_separator(name[at - 1])) {
            return Error{"an owner's name holds no two of '-', '_' and '.' in a row"};
        }
    }
    // The whole name is compared, in any case: "Admin" is refused, "admin2" is not.
    if (std::any_of(RESERVED.begin(), RESERVED.end(), [&](std::string_view reserved) {
            return equal_ignoring_case(name, reserved);
        })) {
        return Error{"Gitea reserves it"};
    }
    for (const std::string_view suffix : {".git", ".wiki", ".rss", ".atom"}) {
        // The size test keeps the subtraction from wrapping when the name is shorter than the
        // suffix. "tools.Git" has 9 characters, so the 4 from position 5 on are compared and match
        // ".git".
        if (name.size() > suffix.size() &&
            equal_ignoring_case(name.substr(name.size() - suffix.size()), suffix)) {
            return Error{fmt::format("Gitea refuses an owner's name ending in '{}'", suffix)};
        }
    }
    return {};
}

} // namespace core

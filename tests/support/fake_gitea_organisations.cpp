// SPDX-License-Identifier: MIT
#include "tests/support/fake_gitea_organisations.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace testsupport::gitea {
namespace {

using Json = nlohmann::json;

// Compares plain ASCII ranges: std::isalnum would depend on the locale and is undefined for
// negative char values. The bytes of a non-ASCII letter fit none of the ranges, so such a name is
// refused.
bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_separator(char c) {
    return c == '-' || c == '_' || c == '.';
}

// Adds 32 to 'A' to 'Z' only ('A' 65 becomes 'a' 97) and leaves other bytes alone. The reserved
// names and suffixes are written in lower case, so names must pass through here before they are
// compared.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return out;
}

// Gitea's `Username` binding: letters, digits, '-', '_', '.', a letter or digit first, no two
// separators in a row and none last.
bool valid_user_name(std::string_view name) {
    // The empty test must come first, as front() and back() of an empty view are undefined.
    if (name.empty() || !is_alnum(name.front()) || is_separator(name.back())) {
        return false;
    }
    for (std::size_t at = 0; at < name.size(); ++at) {
        if (!is_alnum(name[at]) && !is_separator(name[at])) {
            return false;
        }
        if (at > 0 && is_separator(name[at]) && is_separator(name[at - 1])) {
            return false;
        }
    }
    return true;
}

// A few of the names Gitea keeps for its routes: enough for a test to meet one.
constexpr std::array<std::string_view, 6> kReserved = {"admin", "api",  "explore",
                                                       "org",   "repo", "user"};

} // namespace

// Each check returns at once, so their order decides which refusal a request with several errors
// gets.
std::variant<OrganisationRequest, Refusal> check_organisation(std::string_view authorization,
                                                              std::string_view content_type,
                                                              const std::string& body,
                                                              const FakeGiteaOptions& options) {
    if (auto refusal = check_credentials(authorization, "write:organization", options)) {
        return *refusal;
    }
    if (content_type.find("json") == std::string_view::npos) {
        return Refusal{422, content_type.empty() ? "[]: Empty Content-Type"
                                                 : "[]: Unsupported Content-Type"};
    }
    // With exceptions off, malformed text parses to a discarded value, which is no object, so it
    // ends in the same refusal as a valid array or number.
    const Json value = Json::parse(body, nullptr, false);
    if (!value.is_object()) {
        return Refusal{422, "[]: unexpected EOF"};
    }
    // A member of another type counts as missing: {"username": 5} gives "[UserName]: Required".
    const auto text = [&](const char* name) {
        const auto member = value.find(name);
        return member != value.end() && member->is_string() ? member->get<std::string>() : "";
    };
    const std::string name = text("username");
    const std::string visibility = text("visibility");
    if (name.empty()) {
        return Refusal{422, "[UserName]: Required"};
    }
    if (!valid_user_name(name)) {
        return Refusal{422, "[UserName]: UsernameError"};
    }
    // Tested after the characters: 41 letters give MaxSize, but 41 characters with a space among
    // them give UsernameError.
    if (name.size() > 40) {
        return Refusal{422, "[UserName]: MaxSize"};
    }
    if (!visibility.empty() && visibility != "public" && visibility != "limited" &&
        visibility != "private") {
        return Refusal{422, "[Visibility]: In"};
    }
    if (!options.may_create_organisations) {
        return Refusal{403, "Create organization not allowed"};
    }
    // Only the comparison ignores case; the message repeats the name as sent, so "Admin" is
    // refused as 'Admin'.
    if (std::find(kReserved.begin(), kReserved.end(), lower(name)) != kReserved.end()) {
        return Refusal{422, fmt::format("The username '{}' is reserved.", name)};
    }
    // "Team.Git" passes the character rules and is refused here, with '*.git' in the message.
    for (const std::string_view suffix : {".git", ".wiki", ".rss", ".atom"}) {
        if (lower(name).ends_with(suffix)) {
            return Refusal{422,
                           fmt::format("The pattern '*{}' is not allowed in a username.", suffix)};
        }
    }
    return OrganisationRequest{.name = name,
                               .visibility = visibility.empty() ? "public" : visibility};
}

} // namespace testsupport::gitea

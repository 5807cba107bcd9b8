// SPDX-License-Identifier: MIT
#include "core/forges/account_address.hpp"

#include "core/net/url_origin.hpp"

#include <cctype>

#include <fmt/format.h>

namespace core {
namespace {

constexpr std::string_view GIT_SUFFIX = ".git";

bool starts_a_name(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

} // namespace

std::string AccountAddress::path() const {
    std::string joined;
    for (const std::string& segment : web.path) {
        // The slash goes in front of each segment but the first, so none leads or trails; an empty
        // path gives an empty string.
        joined += joined.empty() ? segment : "/" + segment;
    }
    return joined;
}

bool is_account_address(std::string_view value) {
    return looks_like_web_address(value);
}

Result<AccountAddress> parse_account_address(std::string_view text) {
    auto parsed = parse_web_address(text);
    if (!parsed) {
        return std::move(parsed).error();
    }
    AccountAddress address{.web = std::move(parsed).value(), .known = std::nullopt};
    if (address.web.scheme != "https" && !is_loopback_url(address.web.origin())) {
        return Error{"an account's address must start with https:// (http:// only for this "
                     "machine)"};
    }
    std::vector<std::string>& path = address.web.path;
    // The clone address of a GitLab group's page is as good a name for it as the page.
    if (!path.empty() && path.back().size() > GIT_SUFFIX.size() &&
        path.back().ends_with(GIT_SUFFIX)) {
        // The size comparison is strict, so at least one character is left for front() below:
        // "tools.git" becomes "tools", while a segment that is just ".git" stays whole and is then
        // refused for its leading dot. Only the last segment is shortened.
        path.back().resize(path.back().size() - GIT_SUFFIX.size());
    }
    // The loop below would accept an empty path, having no segment to object to.
    if (path.empty()) {
        return Error{"the address names no account: it has no path after the host"};
    }
    for (const std::string& segment : path) {
        if (!starts_a_name(segment.front())) {
            return Error{
                fmt::format("the address names no account: '{}' is no account's name", segment)};
        }
    }
    address.known = known_forge(address.web.host);
    return address;
}

// A path of one segment suits each kind and role. For longer ones the role is tested before the
// kind, so "acme/tools" is refused for stars even on GitLab, where it passes as an owner. An empty
// path is not accepted as a single name; parse_account_address has already turned it away.
Result<void> check_account_shape(ForgeKind kind, const AccountAddress& address, AccountRole role) {
    if (address.web.path.size() == 1) {
        return {};
    }
    if (role == AccountRole::starring) {
        return Error{fmt::format("stars are a user's, and {} is no user's name on {}",
                                 address.path(), forge_name(kind))};
    }
    if (kind != ForgeKind::gitlab) {
        return Error{fmt::format("{} has no nested accounts, and {} names one", forge_name(kind),
                                 address.path())};
    }
    return {};
}

} // namespace core

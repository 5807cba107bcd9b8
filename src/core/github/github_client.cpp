// SPDX-License-Identifier: MIT
#include "core/github/github_client.hpp"

#include "core/net/url_origin.hpp"
#include "core/util/text.hpp"

#include <fmt/format.h>

namespace core {

// Sends GETs to one GitHub API address and keeps the token on that API's origin. fetch and
// fetch_after_limit both go through fetch_from, which leaves the redirect and rate-limit loop to
// fetch_following and gives it get_on_api for the single requests. get_on_api checks the origin
// before sending, and headers_for checks it again before adding the token.
std::string github_clone_host(std::string_view api) {
    std::string host = url_host(api);
    // GitHub's own API has a host of its own; GitHub Enterprise serves both on one.
    return host == "api.github.com" ? "github.com" : host;
}

// api_origin_ and clone_host_ are worked out from the member api_, since the parameter has been
// moved from; api_ must therefore stay declared before them.
GitHubClient::GitHubClient(const HttpTransport& transport, std::string api,
                           std::optional<std::string> token, RateLimitWait wait)
    : transport_(transport), api_(std::move(api)), api_origin_(url_origin(api_)),
      clone_host_(github_clone_host(api_)), token_(std::move(token)), wait_(std::move(wait)) {}

bool GitHubClient::clones_from_api_host(std::string_view clone_url) const {
    // An unknown clone host matches nothing, not even an address that has no host itself.
    return !clone_host_.empty() && url_host(clone_url) == clone_host_;
}

std::string GitHubClient::address(std::string_view path) const {
    return api_ + std::string(path);
}

Headers GitHubClient::headers_for(const std::string& url) const {
    Headers headers{{"Accept", "application/vnd.github+json"},
                    {"X-GitHub-Api-Version", "2022-11-28"},
                    {"User-Agent", fmt::format("ferolan/{}", FEROLAN_VERSION)}};
    // Never to another server, whatever pointed there.
    if (token_ && api_origin_ && url_origin(url) == api_origin_) {
        headers.emplace("Authorization", "Bearer " + *token_);
    }
    return headers;
}

Result<Reply> GitHubClient::get_on_api(const std::string& url) const {
    // Redirect targets come through here too, so one that leaves the origin ends the fetch with an
    // error. A missing api_origin_ is tested first because two missing origins would compare
    // equal.
    if (!api_origin_ || url_origin(url) != api_origin_) {
        return Error{fmt::format("the API pointed to {}, which is not on {}; not followed",
                                 shown_url(url), api_)};
    }
    TransferResult result = transport_.get(url, headers_for(url));
    if (!result) {
        return Error{fmt::format("{} failed: {}", shown_url(url),
                                 escape_control_characters(result.error().description))};
    }
    return std::move(result).value();
}

Result<Reply> GitHubClient::fetch(std::string url, RateLimits limits) const {
    return fetch_from(std::move(url), std::nullopt, limits);
}

Result<Reply> GitHubClient::fetch_after_limit(std::string url, Reply limited) const {
    // The handed-back reply stands in for the first GET, so its wait counts towards the limit on
    // waits.
    return fetch_from(std::move(url), std::move(limited), RateLimits::waited_out);
}

Result<Reply> GitHubClient::fetch_from(std::string url, std::optional<Reply> first,
                                       RateLimits limits) const {
    return fetch_following(
        std::move(url), std::move(first), limits,
        [this](const std::string& address) { return get_on_api(address); }, wait_);
}

} // namespace core

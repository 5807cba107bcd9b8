// SPDX-License-Identifier: MIT
#pragma once

// GitHubClient: GETs on GitHub's REST API, with its headers, its token where it belongs,
// redirects and rate limits dealt with.

#include "core/github/api_fetch.hpp"
#include "core/net/http_transport.hpp"
#include "core/util/result.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// Reads GitHub's REST API at one base address: sends the headers the API asks for and the
// token (only to the API's own scheme, host and port), follows redirects that stay there,
// and waits out rate limits that lift within LONGEST_RATE_LIMIT_WAIT. Read-only after
// construction.
class GitHubClient {
public:
    // `api`: the base address, without a trailing slash. `token`: GitHub's token, if any.
    GitHubClient(const HttpTransport& transport, std::string api, std::optional<std::string> token,
                 RateLimitWait wait);

    // The absolute address of `path` ("/users/octocat") under the base address.
    [[nodiscard]] std::string address(std::string_view path) const;

    [[nodiscard]] bool has_token() const { return token_.has_value(); }

    // Whether `clone_url` is on the host the API's repositories are cloned from, where the
    // token is good: the API's own host (any scheme and port), or github.com for
    // api.github.com.
    [[nodiscard]] bool clones_from_api_host(std::string_view clone_url) const;
    [[nodiscard]] const std::string& clone_host() const { return clone_host_; }

    // GETs `url`, which must be on the API's host; returns the first reply that is neither a
    // redirect there nor a rate limit waited out, whatever its status. The error, in words for
    // the user (server text escaped), says why no such reply came.
    [[nodiscard]] Result<Reply> fetch(std::string url,
                                      RateLimits limits = RateLimits::waited_out) const;

    // As fetch(), for a `url` whose GET was answered with the rate limit `limited` (a reply
    // fetch() handed back): waits that out first.
    [[nodiscard]] Result<Reply> fetch_after_limit(std::string url, Reply limited) const;

private:
    // fetch() with `first` taken as the reply to the first GET, when there is one.
    [[nodiscard]] Result<Reply> fetch_from(std::string url, std::optional<Reply> first,
                                           RateLimits limits) const;

    // One GET of `url`, refused unless it is on the API's origin; any status.
    [[nodiscard]] Result<Reply> get_on_api(const std::string& url) const;

    [[nodiscard]] Headers headers_for(const std::string& url) const;

    const HttpTransport& transport_;
    std::string api_;
    std::optional<std::string> api_origin_;
    // The host clone addresses must be on for the token to go with them; empty when unknown.
    std::string clone_host_;
    std::optional<std::string> token_;
    RateLimitWait wait_;
};

// The host the repositories of the API at `api` are cloned from, where its token is good: the
// API's own host (GitHub Enterprise), or github.com for api.github.com; empty when `api` names
// none.
[[nodiscard]] std::string github_clone_host(std::string_view api);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// fetch_following: one GET on a forge's REST API with its redirects followed and its rate limits
// waited out, the loop GitHub's client and the other forges' share.

#include "core/net/http_transport.hpp"
#include "core/util/result.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace core {

// Waits until `end` (shown as `shown_end`, local time) for a rate limit to lift.
using RateLimitWait =
    std::function<void(std::chrono::system_clock::time_point end, const std::string& shown_end)>;

// What a fetch does with a reply that says a rate limit is reached.
enum class RateLimits {
    // Waits until it lifts and asks again (or gives up on one that lasts too long).
    waited_out,
    // Returns it as the reply, for a caller that reads several pages at once and must not
    // wait in each of them.
    handed_back,
};

// One GET of a URL as a client sends it, refused off its own origin; any status.
using ApiGet = std::function<Result<Reply>(const std::string& url)>;

// GETs `url` through `get` (`first` taken as the reply to the first GET when given) and returns
// the first reply that is neither a redirect nor, with RateLimits::waited_out, a rate limit:
// at most 5 redirects, at most 3 waits through `wait`, none for a limit that lifts later than
// LONGEST_RATE_LIMIT_WAIT. The error, in words for the user, says why no such reply came.
[[nodiscard]] Result<Reply> fetch_following(std::string url, std::optional<Reply> first,
                                            RateLimits limits, const ApiGet& get,
                                            const RateLimitWait& wait);

// The server's `message` in a JSON error reply (GitHub's, GitLab's, Gitea's), or the start of
// its body, escaped.
[[nodiscard]] std::string github_message(const Reply& reply);

} // namespace core

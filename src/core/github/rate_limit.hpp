// SPDX-License-Identifier: MIT
#pragma once

// rate_limit_end: when a GitHub reply that hit a rate limit lets the listing ask again, and how
// long ferolan waits for it.

#include "core/net/http_transport.hpp"

#include <chrono>
#include <optional>

namespace core {

// How long a run waits at most for GitHub's rate limit to lift before it gives up: long enough
// for a secondary limit and most of a primary window's end, short enough that a user does not
// take a silent wait for a hang.
inline constexpr std::chrono::minutes LONGEST_RATE_LIMIT_WAIT{15};

// How long a secondary limit is waited out when the reply says nothing of when it ends, as
// GitHub asks.
inline constexpr std::chrono::seconds SECONDARY_LIMIT_WAIT{60};

// How far ahead a rate limit's end is taken to be at most. Far beyond any wait, and later ends
// (a server can send any number) would not fit the clock.
inline constexpr std::chrono::hours FURTHEST_RATE_LIMIT_END{24};

// When an error reply for a rate limit allows asking again: a 403 or 429 with
// `retry-after` (seconds), a 429 with `ratelimit-reset` (GitLab's: epoch seconds, and one more
// for the server's clock), with `x-ratelimit-remaining: 0` (until `x-ratelimit-reset`, epoch
// seconds, and one more for the server's clock), or a 429 or 403 that says it is a secondary
// rate limit; never before `now`, nor more than FURTHEST_RATE_LIMIT_END after it. Nothing when
// the reply is not about a rate limit.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point>
rate_limit_end(const Reply& reply, std::chrono::system_clock::time_point now);

// Whether `reply` says a rate limit is reached, as rate_limit_end() reads it.
[[nodiscard]] bool is_rate_limit(const Reply& reply);

} // namespace core

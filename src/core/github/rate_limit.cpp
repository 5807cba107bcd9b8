// SPDX-License-Identifier: MIT
#include "core/github/rate_limit.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

namespace core {
namespace {

constexpr long FORBIDDEN = 403;
constexpr long TOO_MANY_REQUESTS = 429;

// A number header's value; one too large for the type reads as the largest, which every use
// clamps anyway.
std::optional<std::int64_t> header_number(const Reply& reply, const std::string& name) {
    const auto found = reply.headers.find(name);
    if (found == reply.headers.end()) {
        return std::nullopt;
    }
    const std::string& text = found->second;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range && text.front() != '-') {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (error != std::errc() || value < 0) {
        return std::nullopt;
    }
    return value;
}

constexpr std::int64_t FURTHEST_SECONDS =
    std::chrono::duration_cast<std::chrono::seconds>(FURTHEST_RATE_LIMIT_END).count();

// `now` plus `seconds`, at most FURTHEST_RATE_LIMIT_END ahead: clamped while still a count of
// seconds, since a server's number can overflow the clock's finer representation.
std::chrono::system_clock::time_point after(std::chrono::system_clock::time_point now,
                                            std::int64_t seconds) {
    return now + std::chrono::seconds(std::min(seconds, FURTHEST_SECONDS));
}

// The end `reset` (epoch seconds) names, with one more for the server's clock, no earlier than
// `now` and at most FURTHEST_RATE_LIMIT_END ahead.
std::chrono::system_clock::time_point reset_end(std::chrono::system_clock::time_point now,
                                                std::int64_t reset) {
    const auto whole_now = std::chrono::floor<std::chrono::seconds>(now);
    const std::int64_t now_seconds = whole_now.time_since_epoch().count();
    if (reset < now_seconds) {
        return now;
    }
    if (reset - now_seconds >= FURTHEST_SECONDS) {
        return now + FURTHEST_RATE_LIMIT_END;
    }
    const std::chrono::system_clock::time_point end =
        whole_now + std::chrono::seconds(reset - now_seconds + 1);
    return std::max(end, now);
}

} // namespace

std::optional<std::chrono::system_clock::time_point>
rate_limit_end(const Reply& reply, std::chrono::system_clock::time_point now) {
    if (reply.status_code != FORBIDDEN && reply.status_code != TOO_MANY_REQUESTS) {
        return std::nullopt;
    }
    if (const auto seconds = header_number(reply, "retry-after")) {
        return after(now, *seconds);
    }
    // GitLab's limits say their end this way (GitHub's never do).
    if (reply.status_code == TOO_MANY_REQUESTS) {
        if (const auto reset = header_number(reply, "ratelimit-reset")) {
            return reset_end(now, *reset);
        }
    }
    if (header_number(reply, "x-ratelimit-remaining") == 0) {
        if (const auto reset = header_number(reply, "x-ratelimit-reset")) {
            return reset_end(now, *reset);
        }
        return now + SECONDARY_LIMIT_WAIT;
    }
    if (reply.status_code == TOO_MANY_REQUESTS ||
        reply.body.find("secondary rate limit") != std::string::npos) {
        return now + SECONDARY_LIMIT_WAIT;
    }
    return std::nullopt;
}

bool is_rate_limit(const Reply& reply) {
    return rate_limit_end(reply, std::chrono::system_clock::now()).has_value();
}

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/rate_limit.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

namespace core {
namespace {

// Works out from a reply when a rate limit ends, trying the most specific evidence first: a delay
// in the headers, then an exhausted quota with its reset time, then the status or body text with a
// fixed wait. Other replies give nothing.
constexpr long FORBIDDEN = 403;
constexpr long TOO_MANY_REQUESTS = 429;

// The whole value must be a non-negative number: "60" gives 60, while "60s", "-1" or a date counts
// as absent.
std::optional<std::int64_t> header_number(const Reply& reply, const std::string& name) {
    const auto found = reply.headers.find(name);
    if (found == reply.headers.end()) {
        return std::nullopt;
    }
    const std::string& text = found->second;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<std::chrono::system_clock::time_point>
rate_limit_end(const Reply& reply, std::chrono::system_clock::time_point now) {
    if (reply.status_code != FORBIDDEN && reply.status_code != TOO_MANY_REQUESTS) {
        return std::nullopt;
    }
    if (const auto seconds = header_number(reply, "retry-after")) {
        return now + std::chrono::seconds(*seconds);
    }
    if (header_number(reply, "x-ratelimit-remaining") == 0) {
        if (const auto reset = header_number(reply, "x-ratelimit-reset")) {
            // A reset of 1000 ends the wait at 1001, and one already past yields now.
            const std::chrono::system_clock::time_point end{std::chrono::seconds(*reset + 1)};
            return std::max(end, now);
        }
        return now + SECONDARY_LIMIT_WAIT;
    }
    // A 403 without this phrase is treated as an ordinary refusal.
    if (reply.status_code == TOO_MANY_REQUESTS ||
        reply.body.find("secondary rate limit") != std::string::npos) {
        return now + SECONDARY_LIMIT_WAIT;
    }
    return std::nullopt;
}

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/github/rate_limit.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(RateLimit, tells_when_a_rate_limited_request_may_be_asked_again) {
    const std::chrono::system_clock::time_point now{1'700'000'000s};
    struct Case {
        const char* what;
        core::Reply reply;
        std::optional<std::chrono::seconds> wait;
    };
    const core::Headers used_up{{"x-ratelimit-remaining", "0"},
                                {"x-ratelimit-reset", "1700000120"}};
    // clang-format off
    const std::vector<Case> cases = {
        {"primary, 403", {403, "{}", used_up}, 121s},
        {"primary, 429", {429, "{}", used_up}, 121s},
        {"primary, reset past", {403, "{}", {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1600000000"}}}, 0s},
        {"primary without reset", {403, "{}", {{"x-ratelimit-remaining", "0"}}}, 60s},
        {"retry-after", {429, "{}", {{"retry-after", "30"}}}, 30s},
        {"retry-after wins", {403, "{}", {{"retry-after", "5"}, {"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1700000120"}}}, 5s},
        {"429 alone", {429, "", {}}, 60s},
        // GitLab's.
        {"429, GitLab's reset", {429, "{}", {{"ratelimit-reset", "1700000120"}, {"ratelimit-remaining", "0"}}}, 121s},
        {"429, retry-after before the reset", {429, "{}", {{"retry-after", "7"}, {"ratelimit-reset", "1700000120"}}}, 7s},
        {"403 with GitLab's reset", {403, "{}", {{"ratelimit-reset", "1700000120"}}}, std::nullopt},
        {"secondary by message", {403, R"({"message":"You have exceeded a secondary rate limit."})", {}}, 60s},
        {"a plain 403", {403, R"({"message":"Resource not accessible"})", {{"x-ratelimit-remaining", "4999"}}}, std::nullopt},
        {"bad reset", {403, "{}", {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "soon"}}}, 60s},
        // A server can send any number: a later end than the furthest is clamped to it
        // before it reaches the clock, so it neither overflows nor wraps into the past.
        {"retry-after past the furthest", {429, "{}", {{"retry-after", "86401"}}}, 24h},
        {"retry-after, largest number", {429, "{}", {{"retry-after", "9223372036854775807"}}}, 24h},
        {"retry-after beyond any number", {429, "{}", {{"retry-after", "99999999999999999999999"}}}, 24h},
        {"reset beyond the clock", {403, "{}", {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "100000000000"}}}, 24h},
        {"reset, largest number", {403, "{}", {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "9223372036854775807"}}}, 24h},
        {"negative retry-after", {429, "{}", {{"retry-after", "-5"}}}, 60s},
        {"retry-after beyond any negative number", {429, "{}", {{"retry-after", "-99999999999999999999999"}}}, 60s},
        {"a 200", {200, "[]", used_up}, std::nullopt},
        {"404", {404, "{}", {{"retry-after", "1"}}}, std::nullopt},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto end = core::rate_limit_end(c.reply, now);
        ASSERT_EQ(end.has_value(), c.wait.has_value());
        if (end) {
            EXPECT_EQ(*end - now, *c.wait);
        }
    }
}

} // namespace

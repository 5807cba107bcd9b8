// SPDX-License-Identifier: MIT
#include "core/github/api_fetch.hpp"

#include "core/github/rate_limit.hpp"
#include "core/util/json_teardown.hpp"
#include "core/util/text.hpp"

#include <algorithm>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace core {
namespace {

// Redirects followed for one request: a renamed account moves once, a loop never ends.
constexpr int MOST_REDIRECTS = 5;
// Rate-limit waits for one request before the run gives up on a limit that does not lift.
constexpr int MOST_WAITS = 3;
// How much of the reason a server gives in an error reply is quoted.
constexpr std::size_t QUOTED_BODY = 200;

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string local_time(std::chrono::system_clock::time_point when) {
    return fmt::format("{:%Y-%m-%d %H:%M:%S %Z}",
                       fmt::localtime(std::chrono::system_clock::to_time_t(when)));
}

// Why a rate limit ending at `end` is not waited out.
Error too_long_to_wait(const Reply& reply, std::chrono::system_clock::time_point end,
                       std::chrono::system_clock::time_point now) {
    // An end at the furthest one is the clamp's, not the server's: no time is named.
    const std::string until = end - now >= FURTHEST_RATE_LIMIT_END
                                  ? std::string("for a day or more")
                                  : "until " + local_time(end);
    return Error{fmt::format(
        "the rate limit is reached {}, and ferolan waits {} minutes at most ({} {})", until,
        LONGEST_RATE_LIMIT_WAIT.count(), reply.status_code, github_message(reply))};
}

} // namespace

std::string github_message(const Reply& reply) {
    nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false);
    const JsonTeardown teardown_body(body);
    std::string_view said = reply.body;
    if (body.is_object()) {
        if (const auto message = body.find("message");
            message != body.end() && message->is_string()) {
            said = message->get_ref<const std::string&>();
        }
    }
    // Its first line, as it ends a one-line error.
    return escape_control_characters(said.substr(0, std::min(said.find('\n'), QUOTED_BODY)));
}

Result<Reply> fetch_following(std::string url, std::optional<Reply> first, RateLimits limits,
                              const ApiGet& get, const RateLimitWait& wait) {
    int redirects = 0;
    int waits = 0;
    while (true) {
        Result<Reply> got = first ? Result<Reply>(std::move(*first)) : get(url);
        first.reset();
        if (!got) {
            return std::move(got).error();
        }
        Reply reply = std::move(got).value();
        if (is_redirect(reply.status_code) && !reply.redirect_url.empty()) {
            if (++redirects > MOST_REDIRECTS) {
                return Error{fmt::format("more than {} redirects", MOST_REDIRECTS)};
            }
            url = reply.redirect_url;
            continue;
        }
        const auto now = std::chrono::system_clock::now();
        if (const auto end = rate_limit_end(reply, now)) {
            if (limits == RateLimits::handed_back) {
                return reply;
            }
            if (*end - now > LONGEST_RATE_LIMIT_WAIT) {
                return too_long_to_wait(reply, *end, now);
            }
            if (++waits > MOST_WAITS) {
                return Error{fmt::format("the rate limit did not lift after {} waits ({} {})",
                                         MOST_WAITS, reply.status_code, github_message(reply))};
            }
            wait(*end, local_time(*end));
            continue;
        }
        return reply;
    }
}

} // namespace core

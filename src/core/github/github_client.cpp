// SPDX-License-Identifier: MIT
#include "core/github/github_client.hpp"

#include "core/github/rate_limit.hpp"
#include "core/net/url_origin.hpp"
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
// How much of the reason GitHub gives in an error reply is quoted.
constexpr std::size_t QUOTED_BODY = 200;

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string local_time(std::chrono::system_clock::time_point when) {
    return fmt::format("{:%Y-%m-%d %H:%M:%S %Z}",
                       fmt::localtime(std::chrono::system_clock::to_time_t(when)));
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

std::string github_clone_host(std::string_view api) {
    std::string host = url_host(api);
    // GitHub's own API has a host of its own; GitHub Enterprise serves both on one.
    return host == "api.github.com" ? "github.com" : host;
}

GitHubClient::GitHubClient(const HttpTransport& transport, std::string api,
                           std::optional<std::string> token, RateLimitWait wait)
    : transport_(transport), api_(std::move(api)), api_origin_(url_origin(api_)),
      clone_host_(github_clone_host(api_)), token_(std::move(token)), wait_(std::move(wait)) {}

bool GitHubClient::clones_from_api_host(std::string_view clone_url) const {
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

namespace {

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

Result<Reply> GitHubClient::get_on_api(const std::string& url) const {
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
    return fetch_from(std::move(url), std::move(limited), RateLimits::waited_out);
}

Result<Reply> GitHubClient::fetch_from(std::string url, std::optional<Reply> first,
                                       RateLimits limits) const {
    int redirects = 0;
    int waits = 0;
    while (true) {
        Result<Reply> got = first ? Result<Reply>(std::move(*first)) : get_on_api(url);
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
            wait_(*end, local_time(*end));
            continue;
        }
        return reply;
    }
}

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/forges/forge_client.hpp"

#include "core/github/rate_limit.hpp"
#include "core/net/url_origin.hpp"
#include "core/util/text.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace core {
namespace {

// As GitHubClient: a moved account redirects once, a loop never ends.
constexpr int MOST_REDIRECTS = 5;
// Rate-limit waits for one request before the run gives up on a limit that does not lift.
constexpr int MOST_WAITS = 3;

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string local_time(std::chrono::system_clock::time_point when) {
    return fmt::format("{:%Y-%m-%d %H:%M:%S %Z}",
                       fmt::localtime(std::chrono::system_clock::to_time_t(when)));
}

} // namespace

Headers token_headers(ForgeKind kind, const std::string& token) {
    switch (kind) {
    case ForgeKind::gitlab:
        return {{"PRIVATE-TOKEN", token}};
    case ForgeKind::gitea:
    case ForgeKind::forgejo:
        return {{"Authorization", "token " + token}};
    case ForgeKind::github:
    case ForgeKind::github_enterprise:
        break;
    }
    return {{"Authorization", "Bearer " + token}};
}

ForgeClient::ForgeClient(const HttpTransport& transport, ForgeKind kind, const std::string& origin,
                         std::string host, std::optional<std::string> token, RateLimitWait wait)
    : transport_(transport), kind_(kind),
      api_(origin + (kind == ForgeKind::gitlab ? "/api/v4" : "/api/v1")),
      origin_(url_origin(origin)), host_(std::move(host)), token_(std::move(token)),
      wait_(std::move(wait)) {}

std::string ForgeClient::address(std::string_view path) const {
    return api_ + std::string(path);
}

std::string ForgeClient::label() const {
    return fmt::format("{} ({})", forge_name(kind_), host_);
}

bool ForgeClient::clones_from_host(std::string_view clone_url) const {
    return !host_.empty() && url_host(clone_url) == host_;
}

Headers ForgeClient::headers_for(const std::string& url) const {
    Headers headers{{"Accept", "application/json"},
                    {"User-Agent", fmt::format("ferolan/{}", FEROLAN_VERSION)}};
    // Never to another server, whatever pointed there.
    if (token_ && origin_ && url_origin(url) == origin_) {
        headers.merge(token_headers(kind_, *token_));
    }
    return headers;
}

Result<Reply> ForgeClient::get_on_origin(const std::string& url) const {
    if (!origin_ || url_origin(url) != origin_) {
        return Error{fmt::format("the server pointed to {}, which is not on {}; not followed",
                                 shown_url(url), origin_.value_or(api_))};
    }
    TransferResult result = transport_.get(url, headers_for(url));
    if (!result) {
        return Error{fmt::format("{} failed: {}", shown_url(url),
                                 escape_control_characters(result.error().description))};
    }
    return std::move(result).value();
}

Result<Reply> ForgeClient::fetch(std::string url) const {
    int redirects = 0;
    int waits = 0;
    while (true) {
        Result<Reply> got = get_on_origin(url);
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
            if (*end - now > LONGEST_RATE_LIMIT_WAIT) {
                return Error{fmt::format(
                    "the rate limit is reached until {}, and ferolan waits {} minutes at most "
                    "({} {})",
                    local_time(*end), LONGEST_RATE_LIMIT_WAIT.count(), reply.status_code,
                    github_message(reply))};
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

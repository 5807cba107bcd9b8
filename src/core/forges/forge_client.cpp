// SPDX-License-Identifier: MIT
#include "core/forges/forge_client.hpp"

#include "core/net/url_origin.hpp"
#include "core/util/text.hpp"

#include <fmt/format.h>

namespace core {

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
    // Both GitHub kinds leave the switch to arrive here.
    return {{"Authorization", "Bearer " + token}};
}

// The transport is kept by reference and must outlive the client. `api_` is built from the origin
// as given, while `origin_` holds what url_origin makes of it, so that later comparisons set like
// against like. When it yields nothing, get_on_origin refuses each address and no token is sent.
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
    // An empty `host_` matches no address, rather than one whose host also reads as empty.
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
    // Tested before the transport is called, so nothing is sent to a foreign address. Without an
    // origin to name, the message falls back on the API base.
    if (!origin_ || url_origin(url) != origin_) {
        return Error{fmt::format("the server pointed to {}, which is not on {}; not followed",
                                 shown_url(url), origin_.value_or(api_))};
    }
    TransferResult result = transport_.get(url, headers_for(url));
    // Only a transfer that failed becomes an error here; a reply with status 404 is returned like
    // any other.
    if (!result) {
        return Error{fmt::format("{} failed: {}", shown_url(url),
                                 escape_control_characters(result.error().description))};
    }
    return std::move(result).value();
}

Result<Reply> ForgeClient::fetch(std::string url) const {
    // The callback sends each address fetch_following asks for through get_on_origin, so a
    // redirect's target is compared with the origin anew and gets headers made for it, not those
    // of the address before.
    return fetch_following(
        std::move(url), std::nullopt, RateLimits::waited_out,
        [this](const std::string& address) { return get_on_origin(address); }, wait_);
}

} // namespace core

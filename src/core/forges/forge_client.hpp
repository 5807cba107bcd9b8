// SPDX-License-Identifier: MIT
#pragma once

// ForgeClient: GETs on the REST API of a GitLab, Gitea or Forgejo server, with the host's token
// where it belongs, redirects and rate limits dealt with as GitHubClient deals with them.

#include "core/forges/forge_kind.hpp"
#include "core/github/github_client.hpp"
#include "core/net/http_transport.hpp"
#include "core/util/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace core {

// Reads the API of one forge server (GitLab's v4, or Gitea's v1 for Gitea and Forgejo): sends
// the host's token (GitLab's `PRIVATE-TOKEN`, Gitea's `Authorization: token`) only to the
// server's own scheme, host and port, follows redirects that stay there, and waits out rate
// limits that lift within LONGEST_RATE_LIMIT_WAIT. Read-only after construction.
class ForgeClient {
public:
    // `origin`: "scheme://host[:port]" of the server; `host`, its host name, in lower case.
    ForgeClient(const HttpTransport& transport, ForgeKind kind, const std::string& origin,
                std::string host, std::optional<std::string> token, RateLimitWait wait);

    // The absolute address of `path` ("/groups/acme/projects") under the API's base.
    [[nodiscard]] std::string address(std::string_view path) const;

    [[nodiscard]] ForgeKind kind() const { return kind_; }
    [[nodiscard]] const std::string& host() const { return host_; }
    [[nodiscard]] bool has_token() const { return token_.has_value(); }
    // "GitLab (gitlab.example)": the forge as the records name it.
    [[nodiscard]] std::string label() const;

    // Whether `clone_url` is on the server's host (any scheme and port), where its token is
    // good.
    [[nodiscard]] bool clones_from_host(std::string_view clone_url) const;

    // GETs `url`, which must be on the server's origin; returns the first reply that is
    // neither a redirect there nor a rate limit waited out, whatever its status. The error, in
    // words for the user (server text escaped), says why no such reply came.
    [[nodiscard]] Result<Reply> fetch(std::string url) const;

private:
    // One GET of `url`, refused unless it is on the server's origin; any status.
    [[nodiscard]] Result<Reply> get_on_origin(const std::string& url) const;

    [[nodiscard]] Headers headers_for(const std::string& url) const;

    const HttpTransport& transport_;
    ForgeKind kind_;
    std::string api_;
    std::optional<std::string> origin_;
    std::string host_;
    std::optional<std::string> token_;
    RateLimitWait wait_;
};

// The headers that carry `token` to a forge of `kind`: GitLab's `PRIVATE-TOKEN`, Gitea's
// `Authorization: token T`, GitHub's `Authorization: Bearer T`.
[[nodiscard]] Headers token_headers(ForgeKind kind, const std::string& token);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// probe_forge: which forge a server of no known host runs, from one read-only request to each
// API it might offer.

#include "core/forges/forge_kind.hpp"
#include "core/net/http_transport.hpp"
#include "core/util/result.hpp"

#include <optional>
#include <string>

namespace core {

// What a server said it is.
struct ProbedForge {
    ForgeKind kind;
    // Gitea's and Forgejo's own version, escaped; empty for the others.
    std::string version{};
};

// Why the kind of a server is not known.
struct ProbeFailure {
    // True when the server answered but as none of the forges: the address was a wrong one.
    // False when it could not be asked (no reply).
    bool answered;
    std::string message;
};

// Asks the server at `origin` ("scheme://host[:port]"), in turn, for Gitea's and Forgejo's
// `GET /api/v1/version` (a 200 with a `version`: Forgejo when it names a Gitea version after a
// '+'), GitLab's `GET /api/v4/version` (with `gitlab_token` as `PRIVATE-TOKEN` when there is
// one; a 200 with a `version`, or its 401 `{"message":"401 Unauthorized"}`) and GitHub
// Enterprise's `GET /api/v3/meta` (a 200 object), and stops at the first that answers as it
// should. Redirects are not followed; nothing but GETs is sent.
[[nodiscard]] Result<ProbedForge, ProbeFailure>
probe_forge(const HttpTransport& transport, const std::string& origin,
            const std::optional<std::string>& gitlab_token);

} // namespace core

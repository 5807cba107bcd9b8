// SPDX-License-Identifier: MIT
#pragma once

// find_token_user: the login of the Gitea token's own user, who owns the mirrors of a run
// without a group.

#include "core/net/http_transport.hpp"
#include "core/util/result.hpp"

#include <string>
#include <string_view>

namespace core {

// The `login` of a `GET /api/v1/user` reply body; fails when there is none.
[[nodiscard]] Result<std::string> parse_token_user(std::string_view body);

// `GET {git_url}/api/v1/user` with `headers`. Fails on any status but 200 (403 for a token
// without read:user), no reply, or a body that names no login.
[[nodiscard]] Result<std::string>
find_token_user(const HttpTransport& transport, const std::string& git_url, const Headers& headers);

} // namespace core

// SPDX-License-Identifier: MIT
// What the program sends to Gitea, checked against Gitea's own description of the request.
#pragma once

#include "tests/support/fake_gitea.hpp"
#include "tests/support/program.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// Member names at the top level of a JSON object, in the order of the raw bytes, repeats
// included; nothing when `body` is not a JSON object.
[[nodiscard]] std::optional<std::vector<std::string>> member_names(std::string_view body);

// What a migration request must carry besides the fixed members.
struct ExpectedForm {
    // The request target the server saw.
    std::string target = "/api/v1/repos/migrate";
    // The token of the Authorization header.
    std::string token{testsupport::TOKEN};
    // `repo_owner` and `auth_token`, when the run gave a non-empty -g / -T.
    std::optional<std::string> repo_owner = std::nullopt;
    std::optional<std::string> auth_token = std::nullopt;
    // `private`: true only with --private.
    bool private_mirror = false;
    // `mirror_interval` exactly, when the run chose it; else one drawn in whole hours.
    std::optional<std::string> mirror_interval = std::nullopt;
};

// Checks one recorded request: method, target, headers, member order, member types against
// Gitea's MigrateRepoOptions, the fixed members and the mirror interval (its range when drawn).
void expect_migration_request(const testsupport::RecordedRequest& request,
                              const ExpectedForm& expected);

} // namespace e2e

// SPDX-License-Identifier: MIT
// What a real Gitea checks in `POST /api/v1/repos/migrate` before it creates the repository,
// with its statuses and messages (facts in /work/shared/gitea/README.md), in its order.
#pragma once

#include "tests/support/fake_gitea.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace testsupport::gitea {

// An error reply: its status and the message of its body.
struct Refusal {
    int status = 0;
    std::string message;
};

// The repository a request asks for.
struct Migration {
    // The canonical owner name; the requested one as given when it names nobody.
    std::string owner;
    std::string name;
    std::string clone_addr;
    bool mirror = false;
    // As given; the server reads it only after the clone (interval_after_clone).
    std::string mirror_interval;
    bool is_private = false;
    std::string description = {};
    std::string auth_username = {};
    std::string auth_password = {};
};

// The refusal of credentials that are missing or name no user (401), or of a token that lacks
// `scope` ("write:repository", "read:user", "read:organization", "write:organization"; 403);
// nothing when accepted.
[[nodiscard]] std::optional<Refusal> check_credentials(std::string_view authorization,
                                                       std::string_view scope,
                                                       const FakeGiteaOptions& options);

// The members of `body` without any check: absent or mistyped ones stay empty.
[[nodiscard]] Migration requested_migration(const nlohmann::json& body,
                                            const FakeGiteaOptions& options);

// The request's migration, or the first refusal the real server would give it before it
// creates the repository's row (the 409s of a held name aside).
[[nodiscard]] std::variant<Migration, Refusal> check_migration(std::string_view authorization,
                                                               std::string_view content_type,
                                                               const std::string& body,
                                                               const FakeGiteaOptions& options);

// The interval a migration's mirror record gets once its clone is done, as the server reports
// it ("347h0m0s"; "8h0m0s" when none is asked, "" for no mirror), or the 500 that fails the
// migration for one that does not parse or is below the server's minimum.
[[nodiscard]] std::variant<std::string, Refusal>
interval_after_clone(const Migration& migration, const FakeGiteaOptions& options);

// The answer to a migration whose clone fails as `failure` says (not None).
[[nodiscard]] Refusal clone_refusal(CloneFailure failure, const Migration& migration,
                                    const FakeGiteaOptions& options);

// A 500 with the error `text`, or with "" for a caller who is no site admin of a server in
// production mode.
[[nodiscard]] Refusal server_error(std::string text, const FakeGiteaOptions& options);

// The address the server clones: `clone_addr` with `auth_username` and `auth_password` as its
// credentials when either is given.
[[nodiscard]] std::string clone_address(const Migration& migration);

// The interval that a PATCH of a mirror sets, as the server then reports it ("8h0m0s"), or the
// 422 it answers for one that does not parse or is below the server's minimum.
[[nodiscard]] std::variant<std::string, Refusal>
check_interval_change(const std::string& interval, const FakeGiteaOptions& options);

// Seconds in a Go duration of the "347h0m0s" form ("1h", "30m", "0"), or nothing.
[[nodiscard]] std::optional<long long> interval_seconds(const std::string& text);

} // namespace testsupport::gitea

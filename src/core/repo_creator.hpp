// SPDX-License-Identifier: MIT
#pragma once

// RepositoryCreator: sends planned migration requests to one Gitea server and judges each reply
// into an Outcome, whether the reply refuses the whole run included. What a lookup of the name
// then settles is app/outcome_settling's.

#include "core/gitea/held_repository.hpp"
#include "core/gitea/migration_request.hpp"
#include "core/gitea/mirror_upkeep.hpp"
#include "core/gitea/repository_name.hpp"
#include "core/gitea/repository_removal.hpp"
#include "core/net/http_transport.hpp"
#include "core/outcome/outcome.hpp"
#include "core/util/result.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// The migration request body as JSON text, members in Gitea's documented order; `repo_owner`,
// `auth_token` and `description` only when given and not empty; `private` as the request says;
// the clone address's user name and password as `auth_username` and `auth_password`, beside
// the address without them.
[[nodiscard]] std::string migration_body(const MigrationRequest& request);

// What of its request a reply to a migration is judged with.
struct ReplyTerms {
    // The request named its owner, which makes "user does not exist" a refusal of the run.
    bool owner_given = false;
    // The request gave the run's own --mirror-interval, which makes one below the server's
    // minimum a refusal of the run.
    bool interval_given = false;
    // Among whose repositories the name is, as a record names it; empty when not known.
    std::string_view name_holder{};
};

// The outcome for `url` (repository `name`) that a reply to its migration request means,
// including whether it refuses the whole run. A 409 that says the server's disk holds files
// under the name without a repository is refused: nothing can be read or mirrored there.
[[nodiscard]] Outcome judge_reply(const std::string& url, const std::string& name,
                                  const Reply& reply, const ReplyTerms& terms = {});

// The outcome for `url` when its migration request produced no reply.
[[nodiscard]] Outcome judge_transport_error(const std::string& url, const std::string& name,
                                            const TransportError& error);

// Turns migration requests into outcomes, through one Gitea server. Read-only after
// construction, so all workers share one instance; it must outlive them.
class RepositoryCreator {
public:
    RepositoryCreator(std::string git_url, Headers headers, TransferSettings settings = {});

    // A creator that authenticates with the Gitea token `token`.
    [[nodiscard]] static RepositoryCreator for_token(std::string git_url, const std::string& token,
                                                     TransferSettings settings = {});

    // Sends `request` once and judges the reply, as its outcome; settling it by lookups and
    // retrying are the caller's. Never throws; logs nothing (the caller logs the outcome). When
    // memory runs out before the request leaves, the outcome is not started and out of memory;
    // when it runs out after, unknown and out of memory.
    [[nodiscard]] Outcome create_repository_mirror(const MigrationRequest& request) const noexcept;

    // POSTs the JSON `body` to `route` under the server's `/api/v1/` with the instance's headers,
    // within the read-only time-out: the creation of an owner, which takes no clone.
    [[nodiscard]] TransferResult post(const std::string& route, std::string_view body) const;

    // These four change nothing on the server but to keep a mirror up to date: each waits no
    // longer than the transfer's read-only time-out, or `bounds`' shorter one, and its stop
    // ends it at once.

    // GETs `route` under the server's `/api/v1/` with the instance's headers.
    [[nodiscard]] TransferResult get(const std::string& route,
                                     const RequestBounds& bounds = {}) const;

    // What the server holds under `owner`'s repository `name`.
    [[nodiscard]] HeldLookup look_up_name(std::string_view owner, std::string_view name,
                                          const RequestBounds& bounds = {}) const;

    // Asks Gitea to sync `owner`'s mirror `name` now (POST .../mirror-sync).
    [[nodiscard]] MirrorCall request_mirror_sync(std::string_view owner, std::string_view name,
                                                 const RequestBounds& bounds = {}) const;

    // Sets how often Gitea syncs `owner`'s mirror `name` (PATCH of the repository).
    [[nodiscard]] MirrorCall change_mirror_interval(std::string_view owner, std::string_view name,
                                                    std::chrono::seconds interval,
                                                    const RequestBounds& bounds = {}) const;

    // Removes `owner`'s repository `name` (DELETE of the repository): only ever the empty one a
    // failed migration left.
    [[nodiscard]] Removal remove_repository(std::string_view owner, std::string_view name) const;

    // The server's address, as given.
    [[nodiscard]] const std::string& git_url() const { return git_url_; }

    // The transport the requests go through, for other requests of the run to share its
    // trust store and limits.
    [[nodiscard]] const HttpTransport& transport() const { return transport_; }

    // The named interface's older forms, which take a request's parts rather than a planned
    // request: only callers of that contract need them; the run sends planned requests.

    // Plans the request for `github_url` with a freshly drawn interval, sends it and judges the
    // reply; never throws, as the form above.
    [[nodiscard]] Outcome create_repository_mirror(const std::string& github_url,
                                                   const std::optional<std::string>& group_id,
                                                   const std::optional<std::string>& auth_token,
                                                   bool private_mirror = false) const noexcept;

    // The same, throwing what sending throws.
    [[nodiscard]] Outcome
    create_new_project(const std::string& url,
                       const std::optional<std::string>& group_name = std::nullopt,
                       const std::optional<std::string>& auth_token = std::nullopt,
                       bool private_mirror = false) const;

    // POSTs the JSON `data` to the absolute `url` with the instance's headers.
    [[nodiscard]] TransferResult git_request(const std::string& url, std::string_view data) const;

    // The body of one request planned from its parts (the GitHub token sent when given).
    [[nodiscard]] static std::string migration_body(const std::string& url,
                                                    int mirror_interval_hours,
                                                    const std::optional<std::string>& group_name,
                                                    const std::optional<std::string>& auth_token,
                                                    bool private_mirror = false);

private:
    // `bounds` with the read-only time-out, when it gives none shorter.
    [[nodiscard]] RequestBounds read_only(const RequestBounds& bounds) const;
    // Sends the migration `body` of `request` and judges the reply.
    [[nodiscard]] Outcome send_migration(const MigrationRequest& request,
                                         std::string_view body) const;

    std::string git_url_;
    Headers headers_;
    HttpTransport transport_;
};

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

#include "core/net/http_transport.hpp"
#include "core/run/outcome.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace core {

// The repository name Gitea is asked to create for a clone URL: the text after the last "/",
// with every ".git" removed in one left-to-right pass.
[[nodiscard]] std::string repository_name(std::string_view url);

// The migration request body as JSON text, members in Gitea's documented order; `repo_owner`
// and `auth_token` only when given and not empty; `private` as `private_mirror` says.
[[nodiscard]] std::string migration_body(const std::string& url, int mirror_interval_hours,
                                         const std::optional<std::string>& group_name,
                                         const std::optional<std::string>& auth_token,
                                         bool private_mirror = false);

// The outcome for `url` (repository `name`) that a reply to its migration request means.
[[nodiscard]] Outcome judge_reply(const std::string& url, const std::string& name,
                                  const Reply& reply);

// The outcome for `url` when its migration request produced no reply.
[[nodiscard]] Outcome judge_transport_error(const std::string& url, const std::string& name,
                                            const TransportError& error);

// Turns repository URLs into migration requests to one Gitea server. Read-only after
// construction, so all workers share one instance; it must outlive them.
class RepositoryCreator {
public:
    RepositoryCreator(std::string git_url, Headers headers, TransferSettings settings = {});

    // The whole job of one worker: asks the server to mirror `github_url` (as a private
    // repository when `private_mirror`) and returns the outcome. Never throws; logs nothing
    // (the caller logs the outcome).
    [[nodiscard]] Outcome create_repository_mirror(const std::string& github_url,
                                                   const std::optional<std::string>& group_id,
                                                   const std::optional<std::string>& auth_token,
                                                   bool private_mirror = false) const noexcept;

    // Builds the body for `url`, sends it and judges the reply.
    [[nodiscard]] Outcome
    create_new_project(const std::string& url,
                       const std::optional<std::string>& group_name = std::nullopt,
                       const std::optional<std::string>& auth_token = std::nullopt,
                       bool private_mirror = false) const;

    // POSTs the JSON `data` to the absolute `url` with the instance's headers.
    [[nodiscard]] TransferResult git_request(const std::string& url, std::string_view data) const;

    // The transport the requests go through, for other requests of the run to share its
    // trust store and limits.
    [[nodiscard]] const HttpTransport& transport() const { return transport_; }

private:
    // Sends the migration `body` for `url` (repository `name`) and judges the reply.
    [[nodiscard]] Outcome send_migration(const std::string& url, const std::string& name,
                                         std::string_view body) const;

    std::string git_url_;
    Headers headers_;
    HttpTransport transport_;
};

} // namespace core

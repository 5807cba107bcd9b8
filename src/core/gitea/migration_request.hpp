// SPDX-License-Identifier: MIT
#pragma once

// MigrationRequest: one mirror Gitea is asked to make, planned once with everything needed to
// send it, and MigrationTerms, what every request of a run shares.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// The longest description Gitea takes, in characters; a longer one fails the migration.
inline constexpr std::size_t MAX_DESCRIPTION_CHARACTERS = 2048;

// What a run does with the empty repository a failed migration leaves (--keep-leftovers,
// --leftover-age).
struct LeftoverTerms {
    // Leave every such repository in place.
    bool keep = false;
    // How old one must be, by the server's clock, to count as left by a failed migration; by
    // default none is (the run gives its own).
    std::chrono::seconds age = std::chrono::seconds::max();
};

// What every request of a run shares, held once however many entries the run has: the GitHub
// token is a secret better kept in one place, and a list of many thousand entries would
// otherwise copy both into each of them.
struct MigrationTerms {
    // The user or organisation to own the mirrors; the Gitea token's own user when absent.
    std::optional<std::string> owner;
    // The GitHub token, for the requests that send it.
    std::optional<std::string> github_token;
    // The login of the token's own user, when the run has read it from the server: the owner of
    // the mirrors when `owner` is absent.
    std::optional<std::string> token_login{};
    // Whether every mirror gets the run's own --mirror-interval rather than one drawn for it.
    bool interval_given = false;
    LeftoverTerms leftovers{};

    // Among whose repositories the run's names are looked up: see MigrationRequest.
    [[nodiscard]] std::optional<std::string_view> name_holder() const;
};

// One migration request as it is sent, described by the dry run, and named in the log and the
// report: nothing about it is derived again after planning.
struct MigrationRequest {
    // The address Gitea clones from, as the list gave it.
    std::string clone_url;
    // The repository's name, derived from `clone_url` once, by planning.
    std::string repo_name;
    bool private_mirror = false;
    // Whether the run's GitHub token goes with the request, so that Gitea can clone it.
    bool sends_github_token = false;
    // How often Gitea syncs the mirror; 0 for never on a schedule.
    std::chrono::seconds mirror_interval{0};
    // What the source says of the repository, as the mirror's description; empty for none.
    std::string description{};
    // Shared with the run's other requests; never null once planned.
    std::shared_ptr<const MigrationTerms> terms;

    [[nodiscard]] const std::optional<std::string>& owner() const { return terms->owner; }
    // Among whose repositories a name is looked up: the owner when one is given, else the
    // token's own user when its login is known; nothing (no lookup) otherwise.
    [[nodiscard]] std::optional<std::string_view> name_holder() const;
    // The GitHub token when the request sends it.
    [[nodiscard]] const std::optional<std::string>& auth_token() const;
};

// The request for `clone_url` under `terms` (not null), the one place its name is derived;
// `description` (valid UTF-8) cut to what Gitea keeps, MAX_DESCRIPTION_CHARACTERS.
[[nodiscard]] MigrationRequest plan_migration(std::string clone_url,
                                              std::shared_ptr<const MigrationTerms> terms,
                                              bool private_mirror, bool sends_github_token,
                                              std::chrono::seconds mirror_interval,
                                              std::string_view description = {});

} // namespace core

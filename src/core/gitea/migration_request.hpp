// SPDX-License-Identifier: MIT
#pragma once

// MigrationRequest: one mirror Gitea is asked to make, planned once with everything needed to
// send it, and MigrationTerms, what every request of a run shares.

#include "core/util/text_pair.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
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

// What the requests of a run share, held once however many entries the run has: a source token
// is a secret better kept in one place, and a list of many thousand entries would otherwise copy
// both into each of them. The requests that send one source token share one such object.
struct MigrationTerms {
    // The user or organisation to own the mirrors; the Gitea token's own user when absent.
    std::optional<std::string> owner;
    // The token of the repositories' source host, for the requests that send it: GitHub's token
    // given with -T, or a host's own from --netrc.
    std::optional<std::string> source_token;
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
// report: nothing about it is derived again after planning. A run holds one per entry, so its
// texts share one block: the URL, then the name only when the URL does not hold it as it is,
// then the description.
class MigrationRequest {
public:
    // The address Gitea clones from, as the list gave it.
    [[nodiscard]] std::string_view clone_url() const noexcept { return text_.first(); }
    // The repository's name, derived from the clone URL once, by planning.
    [[nodiscard]] std::string_view repo_name() const noexcept {
        return text_.whole().substr(name_offset_, name_size_);
    }
    // What the source says of the repository, as the mirror's description; empty for none.
    [[nodiscard]] std::string_view description() const noexcept {
        // After the name when the block holds it apart, else right after the URL.
        return text_.whole().substr(
            std::max<std::size_t>(text_.first().size(), name_offset_ + name_size_));
    }

    [[nodiscard]] const std::optional<std::string>& owner() const { return terms->owner; }
    // Among whose repositories a name is looked up: the owner when one is given, else the
    // token's own user when its login is known; nothing (no lookup) otherwise.
    [[nodiscard]] std::optional<std::string_view> name_holder() const;
    // The source token when the request sends it.
    [[nodiscard]] const std::optional<std::string>& auth_token() const;

    bool private_mirror = false;
    // Whether its terms' source token goes with the request, so that Gitea can clone it.
    bool sends_source_token = false;
    // How often Gitea syncs the mirror; 0 for never on a schedule.
    std::chrono::seconds mirror_interval{0};
    // Shared with the run's other requests; never null once planned.
    std::shared_ptr<const MigrationTerms> terms;

private:
    friend MigrationRequest plan_migration(TextPair url_and_description,
                                           std::shared_ptr<const MigrationTerms> terms,
                                           bool private_mirror, bool sends_source_token,
                                           std::chrono::seconds mirror_interval);

    TextPair text_;
    std::uint32_t name_offset_ = 0;
    std::uint32_t name_size_ = 0;
};

// The request for the clone URL and description of `url_and_description` under `terms` (not
// null), the one place its name is derived; the description (valid UTF-8) cut to what Gitea
// keeps, MAX_DESCRIPTION_CHARACTERS. The block is kept as it is when the URL holds the name and
// the description stays whole, as for nearly every entry.
[[nodiscard]] MigrationRequest plan_migration(TextPair url_and_description,
                                              std::shared_ptr<const MigrationTerms> terms,
                                              bool private_mirror, bool sends_source_token,
                                              std::chrono::seconds mirror_interval);

// The same for `clone_url` and `description` apart.
[[nodiscard]] MigrationRequest plan_migration(std::string_view clone_url,
                                              std::shared_ptr<const MigrationTerms> terms,
                                              bool private_mirror, bool sends_source_token,
                                              std::chrono::seconds mirror_interval,
                                              std::string_view description = {});

} // namespace core

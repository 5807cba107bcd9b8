// SPDX-License-Identifier: MIT
#pragma once

// sync_if_mirrored: --sync for an entry that ended already mirrored: its interval set first when
// the run gives one that Gitea does not hold, then its sync asked for, both told in its record.

#include "core/gitea/migration_request.hpp"
#include "core/outcome/outcome.hpp"
#include "core/repo_creator.hpp"

#include <chrono>
#include <optional>
#include <stop_token>

namespace core {

// What --sync asks of every entry found already mirrored.
struct SyncTerms {
    // --mirror-interval: the interval each such mirror is to have; nothing leaves it as it is.
    std::optional<std::chrono::seconds> interval{};
};

// `outcome` of `request` once Gitea was asked to keep its mirror up to date, when it is
// already_mirrored (any other is returned as it is). With `terms.interval`, a PATCH comes first
// when the held interval differs or is not known; then the sync. Once `stop` is requested
// neither is sent (the run starts nothing new then), and the sync is not requested. Its upkeep
// tells both, and its words follow the record: "; interval changed to 8h0m0s" or "; interval
// not changed: 422 (REASON)", then "; sync requested" or "; sync not requested: 403 (REASON)"
// (the reason alone without a reply); what was not done makes it an ERROR record. A sync Gitea
// refuses as not a mirror shows the lookup misjudged the name (its mirror was made an ordinary
// repository since, say): the entry ends name_taken (not_a_mirror_after_all). Never throws:
// when memory runs out, the outcome as it was.
[[nodiscard]] Outcome sync_if_mirrored(const RepositoryCreator& creator,
                                       const MigrationRequest& request, Outcome outcome,
                                       const SyncTerms& terms,
                                       const std::stop_token& stop) noexcept;

// Whether --sync failed to do something it asked for `outcome`.
[[nodiscard]] bool upkeep_failed(const Outcome& outcome) noexcept;

} // namespace core

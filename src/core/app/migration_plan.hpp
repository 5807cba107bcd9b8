// SPDX-License-Identifier: MIT
#pragma once

// MigrationPlan and plan_migrations: the run's migration requests, one per distinct entry of
// the mirror list, planned once for the dry run, the workers, the ledger and the report.

#include "core/gitea/migration_request.hpp"
#include "core/input/mirror_list.hpp"
#include "core/net/host_tokens.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace core {

struct MigrationPlan {
    // What every request shares (also reachable from each of them); a request that sends a
    // host's own token holds a copy that differs in its source token alone.
    std::shared_ptr<const MigrationTerms> terms;
    // In list order: the index of a request is that of its entry.
    std::vector<MigrationRequest> requests;
    // Where each request's entry came from, in the same order.
    std::vector<EntryOrigin> origins;
    // Why the requests of origin left_out are never sent (MirrorList::left_out_reason).
    std::string left_out_reason{};

    [[nodiscard]] bool left_out(std::size_t index) const {
        return index < origins.size() && origins[index] == EntryOrigin::left_out;
    }
};

// The origin as a report line names it: "given", "found_public" or "found_private" (also for
// one left out, which was found private).
[[nodiscard]] std::string_view origin_name(EntryOrigin origin);

// The requests for `entries` (the distinct mirror list, whose URLs move into them): private as
// each origin and `private_run` say, under `terms`, each with an interval from `draw_interval`.
// A given entry sends the source token of `terms` (GitHub's -T token), one found private the
// token `source_tokens` keeps for its clone address's host (none when it keeps none), one found
// public none. A URL that is not valid UTF-8, or one left out, is never sent, so it draws none.
[[nodiscard]] MigrationPlan
plan_migrations(MirrorList entries, MigrationTerms terms, bool private_run,
                const std::function<std::chrono::seconds()>& draw_interval,
                const HostTokens& source_tokens = HostTokens());

} // namespace core

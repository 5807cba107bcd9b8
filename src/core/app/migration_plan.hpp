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

// The owner of each account of a mirror list (MirrorList::accounts, in its order), for a run whose
// -g holds {owner}; empty for a run of one owner.
using AccountOwners = std::vector<std::string>;

struct MigrationPlan {
    // What every request shares (also reachable from each of them); with AccountOwners, what
    // the requests of entries found under no account share: their owner is the token's user. A
    // request that sends a host's own token holds a copy of its owner's terms that differs in
    // its source token alone.
    std::shared_ptr<const MigrationTerms> terms;
    // Every terms object a request holds, one per owner, in the order of their first requests:
    // `terms` alone for a run of one owner.
    std::vector<std::shared_ptr<const MigrationTerms>> owner_terms{};
    // In list order: the index of a request is that of its entry.
    std::vector<MigrationRequest> requests;
    // Where each request's entry came from, in the same order.
    std::vector<EntryOrigin> origins;
    // Why the requests of origin left_out are never sent (MirrorList::left_out_reason).
    std::string left_out_reason{};

    [[nodiscard]] bool left_out(std::size_t index) const {
        return index < origins.size() && origins[index] == EntryOrigin::left_out;
    }
    // Whether every owner's names can be looked up: each terms object knows its name holder.
    [[nodiscard]] bool name_holders_known() const;
    // The name holder of each owner that has one, in the order of owner_terms.
    [[nodiscard]] std::vector<std::string_view> name_holders() const;
};

// The origin as a report line names it: "given", "found_public" or "found_private" (also for
// one left out, which was found private).
[[nodiscard]] std::string_view origin_name(EntryOrigin origin);

// The requests for `entries` (the distinct mirror list, whose URLs move into them): private as
// each origin and `private_run` say, under `terms`, each with an interval from `draw_interval`.
// A given entry sends the source token of `terms` (GitHub's -T token), one found private the
// token `source_tokens` keeps for its clone address's host (none when it keeps none), one found
// public none. A URL that is not valid UTF-8, or one left out, is never sent, so it draws none.
// With `account_owners` (one per account of `entries`), an entry found under an account goes to
// that account's owner, the others to the token's user; the requests of one owner (as Gitea
// compares names) and one token share one terms object.
[[nodiscard]] MigrationPlan
plan_migrations(MirrorList entries, MigrationTerms terms, bool private_run,
                const std::function<std::chrono::seconds()>& draw_interval,
                const AccountOwners& account_owners = {},
                const HostTokens& source_tokens = HostTokens());

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// settle_outcome: what lookups of an entry's name settle of the outcome its request's reply was
// judged into: a 409 by what holds the name, a failure after Gitea made the row by whether it
// left an empty repository (removed unless --keep-leftovers), an outcome without a usable reply
// by asking until Gitea's answer is final. Every such rule is a row of one table in the source.
// care_for_leftover: what becomes of an entry whose name holds the empty repository of a failed
// migration, however it was found.

#include "core/gitea/held_repository.hpp"
#include "core/gitea/migration_request.hpp"
#include "core/gitea/repository_removal.hpp"
#include "core/outcome/outcome.hpp"

#include <chrono>
#include <functional>
#include <stop_token>

namespace core {

// How long and how often lookups go on after a request that ended without a usable reply.
struct LookupTimes {
    // From the request's end; zero: never asked, the outcome judged by its reply alone.
    std::chrono::milliseconds settle{0};
    std::chrono::milliseconds first_pause{std::chrono::milliseconds(500)};
    std::chrono::milliseconds longest_pause{std::chrono::seconds(15)};
};

// What settling asks of the world, given so that a test can answer without a server or a clock.
struct SettlingLookups {
    using Clock = std::chrono::steady_clock;
    // Looks the entry's name up among its name holder's repositories.
    std::function<HeldLookup()> look_up;
    std::function<Clock::time_point()> now = &Clock::now;
    // Waits for the pause, or less when the stop comes; false when it came.
    std::function<bool(std::chrono::milliseconds)> pause;
    // Removes the repository under the entry's name: only ever the empty one a failed migration
    // left.
    std::function<Removal()> remove{};
    // When the entry's request was sent, by `now`'s clock: a shell made since is its own.
    Clock::time_point sent_at{};
};

// `sent` as the first settling rule that takes it settles it: a 409 (already_exists) by one
// lookup (settle_conflict; a migration of the same source that has not finished is being
// migrated, or a leftover once `leftovers.age` old); a failure that comes after Gitea made the
// row (may_leave_shell) by one lookup: an empty repository of the same source made since the
// request was sent is removed, the entry keeping its failure, or with `leftovers.keep`, or when
// Gitea does not remove it, the entry becomes a leftover; an outcome without a usable reply
// (unknown_settling), when `times.settle` is not zero, by lookups with growing pauses until one
// is final (a 404 only when a later lookup says so again), the time ends (being_migrated when
// that was the latest known, else `sent`) or `stop` comes (`sent`). Any other outcome is
// returned as it is. A leftover found older than the request comes back for care_for_leftover.
// Throws what the lookups throw.
[[nodiscard]] Outcome settle_outcome(const Outcome& sent, const LookupTimes& times,
                                     const SettlingLookups& lookups, const LeftoverTerms& leftovers,
                                     const std::stop_token& stop);

// `found` (a leftover, the empty repository of a failed migration older than the leftover age
// under its name, however it was found), cared for once: kept with `leftovers.keep`; else
// removed and the migration sent again by `resend`, whose outcome then says it replaced the
// leftover; not removed (and still a leftover) when Gitea refuses or does not answer. Once the
// stop has come nothing is asked, and `found` comes back as it is. Throws what the calls throw.
[[nodiscard]] Outcome care_for_leftover(const Outcome& found, const LeftoverTerms& leftovers,
                                        const std::function<Removal()>& remove,
                                        const std::function<Outcome()>& resend,
                                        const std::stop_token& stop);

} // namespace core

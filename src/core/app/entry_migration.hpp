// SPDX-License-Identifier: MIT
#pragma once

// migrate_entry and SettlingTimes: one entry's migration, its request retried while the server
// cannot be reached and its outcome settled by asking Gitea when no usable reply came back.

#include "core/app/outcome_settling.hpp"
#include "core/gitea/migration_request.hpp"
#include "core/outcome/outcome.hpp"
#include "core/repo_creator.hpp"

#include <chrono>
#include <functional>
#include <stop_token>

namespace core {

// How long an entry's migration goes on after its first request, and how often it asks.
struct SettlingTimes {
    // How long to ask Gitea what became of a request that ended without a usable reply, from
    // the request's end. Zero: never ask, each request judged by its reply alone.
    std::chrono::milliseconds settle{0};
    // How long in all to retry a request that never reached the server before giving up on it
    // and stopping the run; zero stops it at the first such request.
    std::chrono::milliseconds unreachable_retry{0};
    std::chrono::milliseconds first_lookup_pause{std::chrono::milliseconds(500)};
    std::chrono::milliseconds longest_lookup_pause{std::chrono::seconds(15)};
    std::chrono::milliseconds first_retry_pause{std::chrono::seconds(1)};
    std::chrono::milliseconds longest_retry_pause{std::chrono::seconds(8)};
};

// The times of a run given --wait `wait`: settling for `wait`, retries within
// UNREACHABLE_RETRY_TIME of it.
[[nodiscard]] SettlingTimes settling_times(std::chrono::seconds wait);

// Whether a migration may remove the empty repository an old failed migration of its source
// left under its name and send itself again: once per entry and run.
enum class LeftoverReplacement {
    allowed,
    // Already done for this entry: a leftover found again is reported as it is.
    done,
};

// Told, with the outcome of the try, each time a try finds the server out of reach and is to be
// sent again after a pause; may be empty.
using RetryingUnreachable = std::function<void(const Outcome& unreachable)>;

// Sends `request` and returns what became of it. It is sent again only while no try can have
// reached the server (it cannot be reached), after growing pauses; when the server stays
// unreachable for `times.unreachable_retry`, the outcome refuses the whole run. An outcome without
// a usable reply (unknown, a proxy's 502/503/504) is settled by looking the name up until Gitea's
// answer is final or the time ends, a 409 by what holds the name, and a failure by whether it
// left an empty repository (settle_outcome); a leftover found is cared for (care_for_leftover),
// its migration sent again at most once, as `replacement` allows. `stop` ends the retries
// (not_started, no record) and the settling (the outcome as the request left it) at once.
// Never throws; logs nothing.
[[nodiscard]] Outcome
migrate_entry(const RepositoryCreator& creator, const MigrationRequest& request,
              const SettlingTimes& times, const std::stop_token& stop,
              const RetryingUnreachable& retrying,
              LeftoverReplacement replacement = LeftoverReplacement::allowed) noexcept;

// The removal of `request`'s repository, for care_for_leftover; nothing when the run knows no
// name holder to remove it from.
[[nodiscard]] std::function<Removal()> removal_of(const RepositoryCreator& creator,
                                                  const MigrationRequest& request);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// settle_outcome: what lookups of an entry's name settle of the outcome its request's reply was
// judged into: a 409 by what holds the name, an outcome without a usable reply by asking until
// Gitea's answer is final. Every such rule is a row of one table in the source.

#include "core/gitea/held_repository.hpp"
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
};

// `sent` as the first settling rule that takes it settles it: a 409 (already_exists) by one
// lookup (settle_conflict); an outcome without a usable reply (unknown_settling), when
// `times.settle` is not zero, by lookups with growing pauses until one is final (a 404 only
// when a later lookup says so again), the time ends (being_migrated when that was the latest
// known, else `sent`) or `stop` comes (`sent`). Any other outcome is returned as it is. Throws
// what the lookups throw.
[[nodiscard]] Outcome settle_outcome(const Outcome& sent, const LookupTimes& times,
                                     const SettlingLookups& lookups, const std::stop_token& stop);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// settle_conflict: what a 409 means once Gitea has said what holds the name, so that a mirror
// of the same source counts as done and anything else as a name taken.

#include "core/gitea/held_repository.hpp"
#include "core/outcome/outcome.hpp"

#include <chrono>

namespace core {

// `conflict` (an already_exists outcome) as `lookup` settles it, judged anew (settled
// Settling::after_409): already_mirrored when a finished mirror of its URL holds the name (with
// the interval it holds); being_migrated when a migration of its URL has not finished, and
// leftover when that migration is at least `leftover_age` old (each with a record of its own);
// name_taken (its reason naming what holds it) for anything else; unchanged when the lookup
// could not tell, or the mirror does not say its source. Otherwise the record stays as it is:
// the log tells the 409 whatever the lookup found.
[[nodiscard]] Outcome settle_conflict(const Outcome& conflict, const HeldLookup& lookup,
                                      std::chrono::seconds leftover_age);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// settle_conflict: what a 409 means once Gitea has said what holds the name, so that a mirror
// of the same source counts as done and anything else as a name taken.

#include "core/gitea/held_repository.hpp"
#include "core/outcome/outcome.hpp"

#include <string_view>

namespace core {

// The report's `settled` value of an outcome judged by a lookup after its 409.
inline constexpr std::string_view SETTLED_BY_LOOKUP = "looked_up_after_409";

// `conflict` (an already_exists outcome) as `lookup` settles it: already_mirrored when a mirror
// of its URL holds the name, name_taken (its reason naming what holds it) for anything else;
// unchanged when the lookup could not tell, or the mirror does not say its source. The record
// stays as it is: the log tells the 409 whatever the lookup found.
[[nodiscard]] Outcome settle_conflict(Outcome conflict, const HeldLookup& lookup);

} // namespace core

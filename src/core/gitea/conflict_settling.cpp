// SPDX-License-Identifier: MIT
#include "core/gitea/conflict_settling.hpp"

#include "core/gitea/held_name.hpp"

namespace core {

Outcome settle_conflict(const Outcome& conflict, const HeldLookup& lookup) {
    const NameHolding holding = holding_of(lookup, conflict.url);
    if (holding == NameHolding::nobody || holding == NameHolding::unknown) {
        return conflict;
    }
    const bool mirrored =
        holding == NameHolding::this_source || holding == NameHolding::this_source_migrating;
    Outcome settled = conflict;
    settled.judgement = Judgement{
        .kind = mirrored ? OutcomeKind::already_mirrored : OutcomeKind::name_taken,
        .status = conflict.judgement.status,
        .reason = mirrored ? conflict.judgement.reason : name_taken_reason(lookup.repository),
        .full_name = lookup.repository.full_name,
        .settled = Settling::after_409};
    if (mirrored) {
        settled.held_interval = lookup.repository.mirror_interval;
    }
    return settled;
}

} // namespace core

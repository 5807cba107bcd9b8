// SPDX-License-Identifier: MIT
#include "core/gitea/conflict_settling.hpp"

#include "core/gitea/held_name.hpp"

#include <utility>

namespace core {

Outcome settle_conflict(Outcome conflict, const HeldLookup& lookup) {
    switch (holding_of(lookup, conflict.url)) {
    case NameHolding::nobody:
    case NameHolding::unknown:
        return conflict;
    case NameHolding::this_source:
    case NameHolding::this_source_migrating:
        conflict.kind = OutcomeKind::already_mirrored;
        conflict.held_interval = lookup.repository.mirror_interval;
        break;
    case NameHolding::another_source:
    case NameHolding::not_a_mirror:
        conflict.kind = OutcomeKind::name_taken;
        conflict.reason = name_taken_reason(lookup.repository);
        break;
    }
    conflict.full_name = lookup.repository.full_name;
    conflict.settled = std::string(SETTLED_BY_LOOKUP);
    return conflict;
}

} // namespace core

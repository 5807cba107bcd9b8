// SPDX-License-Identifier: MIT
#include "core/gitea/conflict_settling.hpp"

#include "core/gitea/same_source.hpp"
#include "core/util/text.hpp"

#include <utility>

#include <fmt/format.h>

namespace core {

Outcome settle_conflict(Outcome conflict, const HeldLookup& lookup) {
    if (lookup.answer != HeldLookup::Answer::held) {
        return conflict;
    }
    const HeldRepository& held = lookup.repository;
    if (!held.mirror) {
        conflict.kind = OutcomeKind::name_taken;
        conflict.reason = "name taken by a repository that is not a mirror";
    } else if (held.original_url.empty()) {
        // A mirror whose source is not told might be this one: nothing to judge it by.
        return conflict;
    } else if (same_source(held.original_url, conflict.url)) {
        conflict.kind = OutcomeKind::already_mirrored;
    } else {
        conflict.kind = OutcomeKind::name_taken;
        conflict.reason =
            fmt::format("name taken by the mirror of {}", shown_url(held.original_url));
    }
    conflict.full_name = held.full_name;
    conflict.settled = std::string(SETTLED_BY_LOOKUP);
    return conflict;
}

} // namespace core

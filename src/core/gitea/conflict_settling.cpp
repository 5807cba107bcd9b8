// SPDX-License-Identifier: MIT
#include "core/gitea/conflict_settling.hpp"

#include "core/gitea/same_source.hpp"
#include "core/util/text.hpp"

#include <utility>

#include <fmt/format.h>

namespace core {

// Turns the lookup made after a 409 into a final outcome: name_holder_of classifies the held
// repository against the entry's URL, and settle_conflict writes that judgement into the conflict
// it was given. Without a held repository, or with a mirror that tells no source, the conflict
// comes back unchanged.
NameHolder name_holder_of(const HeldRepository& held, std::string_view url) {
    if (!held.mirror) {
        return {.is = NameHolder::Is::another,
                .reason = "name taken by a repository that is not a mirror"};
    }
    // Tested before the comparison, so that a missing address is not taken for a different source.
    if (held.original_url.empty()) {
        return {.is = NameHolder::Is::untold};
    }
    if (same_source(held.original_url, url)) {
        return {.is = NameHolder::Is::same_source};
    }
    return {.is = NameHolder::Is::another,
            .reason = fmt::format("name taken by the mirror of {}", shown_url(held.original_url))};
}

Outcome settle_conflict(Outcome conflict, const HeldLookup& lookup) {
    if (lookup.answer != HeldLookup::Answer::held) {
        return conflict;
    }
    const HeldRepository& held = lookup.repository;
    NameHolder holder = name_holder_of(held, conflict.url);
    switch (holder.is) {
    case NameHolder::Is::untold:
        // Nothing to judge it by.
        return conflict;
    case NameHolder::Is::same_source:
        conflict.kind = OutcomeKind::already_mirrored;
        break;
    case NameHolder::Is::another:
        conflict.kind = OutcomeKind::name_taken;
        conflict.reason = std::move(holder.reason);
        break;
    }
    // Only the two judged cases get here, so an untold holder leaves both fields as they were.
    conflict.full_name = held.full_name;
    conflict.settled = std::string(SETTLED_BY_LOOKUP);
    return conflict;
}

} // namespace core

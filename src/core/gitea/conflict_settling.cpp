// SPDX-License-Identifier: MIT
#include "core/gitea/conflict_settling.hpp"

#include "core/gitea/held_name.hpp"
#include "core/util/text.hpp"

#include <utility>

#include <fmt/format.h>

namespace core {

Outcome settle_conflict(const Outcome& conflict, const HeldLookup& lookup,
                        std::chrono::seconds leftover_age) {
    const NameHolding holding = holding_of(lookup, conflict.url, leftover_age);
    if (holding == NameHolding::nobody || holding == NameHolding::unknown) {
        return conflict;
    }
    const HeldRepository& held = lookup.repository;
    Outcome settled = conflict;
    const auto judged = [&](OutcomeKind kind, std::string reason) {
        return Judgement{.kind = kind,
                         .status = conflict.judgement.status,
                         .reason = std::move(reason),
                         .full_name = held.full_name,
                         .settled = Settling::after_409};
    };
    switch (holding) {
    case NameHolding::this_source:
        settled.judgement = judged(OutcomeKind::already_mirrored, conflict.judgement.reason);
        settled.held_interval = held.mirror_interval;
        break;
    case NameHolding::this_source_migrating:
        // Not done: a migration that failed leaves the same empty repository for ever.
        settled.judgement = judged(OutcomeKind::being_migrated, {});
        settled.record =
            fmt::format("{} is being migrated from {}; Gitea answered 409",
                        escape_control_characters(held.full_name), shown_url(conflict.url));
        break;
    case NameHolding::this_source_leftover:
        settled.judgement = judged(OutcomeKind::leftover, std::string(LEFTOVER_REASON));
        settled.record = leftover_record(lookup, conflict.url);
        break;
    default:
        settled.judgement = judged(OutcomeKind::name_taken, name_taken_reason(held));
        break;
    }
    return settled;
}

} // namespace core

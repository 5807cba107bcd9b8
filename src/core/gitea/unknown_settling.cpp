// SPDX-License-Identifier: MIT
#include "core/gitea/unknown_settling.hpp"

#include "core/gitea/held_name.hpp"
#include "core/util/text.hpp"

#include <utility>

#include <fmt/format.h>

namespace core {
namespace {

// The statuses a reverse proxy answers while Gitea may go on with the migration.
constexpr long BAD_GATEWAY = 502;
constexpr long GATEWAY_TIMEOUT = 504;

// How every settled record tells why the outcome was learnt afterwards.
constexpr std::string_view NO_USABLE_REPLY = "its request had ended without a usable reply";

// The repository as a record names it: its full name, else the entry's name.
std::string shown_repository(const Outcome& unknown, const HeldRepository& held) {
    return escape_control_characters(held.full_name.empty() ? unknown.name : held.full_name);
}

// Stamps the outcome with how it was learnt. The cannot_tell results bypass this, so they carry
// the entry exactly as it was.
UnknownJudgement judged(UnknownJudgement::Verdict verdict, Outcome outcome,
                        std::string_view settled) {
    outcome.settled = std::string(settled);
    return {.verdict = verdict, .outcome = std::move(outcome)};
}

} // namespace

std::optional<std::string> unknown_settling(const Outcome& outcome) {
    if (outcome.record.empty()) {
        return std::nullopt;
    }
    if (outcome.kind == OutcomeKind::unknown) {
        // Status 0 stands for a request that got no reply at all; any other status came with a
        // reply that could not be used.
        return outcome.status_code == 0 ? "looked_up_after_no_reply"
                                        : "looked_up_after_unreadable_reply";
    }
    // The range takes in 502, 503 and 504; a 500 is Gitea's own failure or another error and gets
    // no lookup value.
    if (outcome.kind == OutcomeKind::server_error && outcome.status_code >= BAD_GATEWAY &&
        outcome.status_code <= GATEWAY_TIMEOUT) {
        return fmt::format("looked_up_after_{}", outcome.status_code);
    }
    return std::nullopt;
}

UnknownJudgement judge_lookup_after_unknown(const Outcome& unknown, std::string_view settled,
                                            const HeldLookup& lookup) {
    using Verdict = UnknownJudgement::Verdict;
    if (lookup.answer == HeldLookup::Answer::cannot_tell) {
        return {.verdict = Verdict::cannot_tell, .outcome = unknown};
    }
    // Starts from a copy, so fields not overwritten below, such as the URL, stay those of the
    // original entry.
    Outcome outcome = unknown;
    if (lookup.answer == HeldLookup::Answer::not_held) {
        outcome.kind = OutcomeKind::not_created;
        // Status 504 with reason "timed out" reads "status 504: timed out"; with status 0 there is
        // no status to show, so the reason stands alone.
        const std::string words =
            unknown.status_code == 0
                ? unknown.reason
                : fmt::format("status {}: {}", unknown.status_code, unknown.reason);
        outcome.reason = fmt::format(
            "the request ended without a usable reply ({}) and Gitea holds nothing under the name",
            words);
        return judged(Verdict::not_held, std::move(outcome), settled);
    }
    const HeldRepository& held = lookup.repository;
    // Compares what holds the name with the URL this entry asked to mirror, since a repository of
    // the same name may come from elsewhere.
    switch (holding_of(lookup, unknown.url)) {
    // Neither answer proves what became of the request, so the entry goes back unchanged and can
    // be looked up again.
    case NameHolding::nobody:
    case NameHolding::unknown:
        return {.verdict = Verdict::cannot_tell, .outcome = unknown};
    case NameHolding::another_source:
    case NameHolding::not_a_mirror:
        // The name belongs to something other than this entry's mirror, so the request cannot have
        // created it; full_name tells the user which repository is in the way.
        outcome.kind = OutcomeKind::name_taken;
        outcome.reason = name_taken_reason(held);
        outcome.full_name = held.full_name;
        return judged(Verdict::settled, std::move(outcome), settled);
    case NameHolding::this_source:
    case NameHolding::this_source_migrating:
        // Both cases share the code below, which tells a finished mirror from a running migration
        // by its interval.
        break;
    }
    outcome.full_name = held.full_name;
    // The old reason described the lost reply and would contradict an outcome that is no longer a
    // failure.
    outcome.reason.clear();
    // An empty mirror interval is taken as a migration still going on. That verdict is not final,
    // so its outcome counts only if no later lookup replaces it.
    if (held.mirror_interval.empty()) {
        outcome.kind = OutcomeKind::being_migrated;
        outcome.record = fmt::format("Repository {} is still being migrated by Gitea; {}",
                                     shown_repository(unknown, held), NO_USABLE_REPLY);
        return judged(Verdict::being_migrated, std::move(outcome), settled);
    }
    outcome.kind = OutcomeKind::created;
    outcome.record = fmt::format("Repository {} has been created (known afterwards: {})",
                                 shown_repository(unknown, held), NO_USABLE_REPLY);
    return judged(Verdict::settled, std::move(outcome), settled);
}

} // namespace core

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
constexpr long SERVICE_UNAVAILABLE = 503;
constexpr long GATEWAY_TIMEOUT = 504;

// How every settled record tells why the outcome was learnt afterwards.
constexpr std::string_view NO_USABLE_REPLY = "its request had ended without a usable reply";

// The repository as a record names it: its full name, else the entry's name.
std::string shown_repository(const Outcome& unknown, const HeldRepository& held) {
    // Escaped because the full name is the server's text and ends up in a record.
    return escape_control_characters(held.full_name.empty() ? unknown.name : held.full_name);
}

// `unknown` judged anew as `judgement`, with `record` when the lookup has its own words.
UnknownJudgement judged(UnknownJudgement::Verdict verdict, const Outcome& unknown,
                        Judgement judgement, std::optional<std::string> record = std::nullopt) {
    // A copy, so the entry's other fields survive and the caller's `unknown` stays as it was.
    // Without a `record` the old one stays in place too, as for not_held and name_taken below.
    Outcome outcome = unknown;
    outcome.judgement = std::move(judgement);
    if (record) {
        outcome.record = std::move(*record);
    }
    return {.verdict = verdict, .outcome = std::move(outcome)};
}

} // namespace

// Reads the judgement in two steps: an unknown outcome is told apart by whether it has a status, a
// server error by which status it has. So an unknown one with status 201 gives
// after_unreadable_reply, and a server error with 502 gives after_502.
std::optional<Settling> unknown_settling(const Outcome& outcome) noexcept {
    if (outcome.out_of_memory) {
        return std::nullopt;
    }
    const Judgement& judged = outcome.judgement;
    if (judged.kind == OutcomeKind::unknown) {
        return judged.status ? Settling::after_unreadable_reply : Settling::after_no_reply;
    }
    // The switch below reads the status, so a server error without one has to leave here.
    if (judged.kind != OutcomeKind::server_error || !judged.status) {
        return std::nullopt;
    }
    switch (*judged.status) {
    case BAD_GATEWAY:
        return Settling::after_502;
    case SERVICE_UNAVAILABLE:
        return Settling::after_503;
    case GATEWAY_TIMEOUT:
        return Settling::after_504;
    // A plain 500, for one, is not settled by a lookup.
    default:
        return std::nullopt;
    }
}

// Goes from the least telling lookup to the most: one that cannot tell, one that found nothing,
// then a held repository sorted by holding_of(). Only a repository from the same source that is no
// leftover gets past the switch, where its mirror interval decides between being migrated and
// created.
UnknownJudgement judge_lookup_after_unknown(const Outcome& unknown, Settling settled,
                                            const HeldLookup& lookup,
                                            std::chrono::seconds leftover_age) {
    using Verdict = UnknownJudgement::Verdict;
    if (lookup.answer == HeldLookup::Answer::cannot_tell) {
        return {.verdict = Verdict::cannot_tell, .outcome = unknown};
    }
    const Judgement& was = unknown.judgement;
    if (lookup.answer == HeldLookup::Answer::not_held) {
        // With status 502 and reason "Bad Gateway" this reads "status 502: Bad Gateway"; with no
        // status the reason stands alone.
        const std::string words =
            was.status ? fmt::format("status {}: {}", *was.status, was.reason) : was.reason;
        return judged(Verdict::not_held, unknown,
                      {.kind = OutcomeKind::not_created,
                       .status = was.status,
                       .reason = fmt::format("the request ended without a usable reply ({}) and "
                                             "Gitea holds nothing under the name",
                                             words),
                       .full_name = was.full_name,
                       .settled = settled});
    }
    const HeldRepository& held = lookup.repository;
    switch (holding_of(lookup, unknown.url, leftover_age)) {
    case NameHolding::nobody:
    case NameHolding::unknown:
        // Without knowing whose repository it is, calling it created or taken would be a guess, so
        // the entry goes back unchanged.
        return {.verdict = Verdict::cannot_tell, .outcome = unknown};
    case NameHolding::another_source:
    case NameHolding::not_a_mirror:
        return judged(Verdict::settled, unknown,
                      {.kind = OutcomeKind::name_taken,
                       .status = was.status,
                       .reason = name_taken_reason(held),
                       .full_name = held.full_name,
                       .settled = settled});
    case NameHolding::this_source_leftover:
        // Older than this request: it never reached Gitea, which holds a dead one of before.
        return judged(Verdict::settled, unknown,
                      {.kind = OutcomeKind::leftover,
                       .status = was.status,
                       .reason = std::string(LEFTOVER_REASON),
                       .full_name = held.full_name,
                       .settled = settled},
                      leftover_record(lookup, unknown.url));
    case NameHolding::this_source:
    case NameHolding::this_source_migrating:
        break;
    }
    // Both remaining cases are decided here by the interval alone: an empty one is taken to mean
    // the migration has not finished, whichever label holding_of() gave.
    if (held.mirror_interval.empty()) {
        return judged(Verdict::being_migrated, unknown,
                      {.kind = OutcomeKind::being_migrated,
                       .status = was.status,
                       .full_name = held.full_name,
                       .settled = settled},
                      fmt::format("Repository {} is still being migrated by Gitea; {}",
                                  shown_repository(unknown, held), NO_USABLE_REPLY));
    }
    // The status stays that of the first reply, so an entry settled after a 502 is created and
    // still carries 502; `settled` tells why.
    return judged(Verdict::settled, unknown,
                  {.kind = OutcomeKind::created,
                   .status = was.status,
                   .full_name = held.full_name,
                   .settled = settled},
                  fmt::format("Repository {} has been created (known afterwards: {})",
                              shown_repository(unknown, held), NO_USABLE_REPLY));
}

} // namespace core

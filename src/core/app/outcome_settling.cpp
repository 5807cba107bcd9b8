// SPDX-License-Identifier: MIT
#include "core/app/outcome_settling.hpp"

#include "core/gitea/conflict_settling.hpp"
#include "core/gitea/held_name.hpp"
#include "core/gitea/migration_leftover.hpp"
#include "core/gitea/unknown_settling.hpp"
#include "core/util/backoff.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace core {
namespace {

using Clock = SettlingLookups::Clock;

// What a rule is given besides the outcome.
struct RuleTerms {
    const LookupTimes& times;
    const SettlingLookups& lookups;
    const LeftoverTerms& leftovers;
    const std::stop_token& stop;
};

// One way of settling: whether it takes an outcome, and what its lookups make of it.
struct SettlingRule {
    bool (*takes)(const Outcome& sent, const LookupTimes& times);
    Outcome (*settle)(const Outcome& sent, const RuleTerms& terms);
};

bool is_conflict(const Outcome& sent, const LookupTimes& /*times*/) {
    return sent.judgement.kind == OutcomeKind::already_exists && !sent.out_of_memory;
}

// One lookup tells what holds the name; the log tells the 409 whatever it finds.
Outcome settle_after_conflict(const Outcome& sent, const RuleTerms& terms) {
    return settle_conflict(sent, terms.lookups.look_up(), terms.leftovers.age);
}

bool is_failure_after_the_row(const Outcome& sent, const LookupTimes& /*times*/) {
    const Judgement& judged = sent.judgement;
    return !sent.out_of_memory && judged.status &&
           (judged.kind == OutcomeKind::refused || judged.kind == OutcomeKind::server_error) &&
           may_leave_shell(*judged.status, judged.reason);
}

// `failed` with its leftover told in its record and report, as `care` says.
Outcome with_care(Outcome failed, LeftoverCare care) {
    failed.leftover = std::move(care);
    return failed;
}

// `failed`, whose request left the empty repository `lookup` found, as a leftover now.
Outcome left_over(const Outcome& failed, const HeldLookup& lookup, LeftoverCare care) {
    Outcome left = failed;
    left.judgement = Judgement{.kind = OutcomeKind::leftover,
                               .status = failed.judgement.status,
                               .reason = failed.judgement.reason,
                               .full_name = lookup.repository.full_name,
                               .settled = Settling::after_failure};
    return with_care(std::move(left), std::move(care));
}

// What a removal that did not remove says after the record.
LeftoverCare not_removed(const Removal& removal, std::string_view what) {
    std::string message = removal.reason.empty() && removal.status_code != 0
                              ? fmt::format("status {}", removal.status_code)
                          : removal.status_code != 0
                              ? fmt::format("status {}: {}", removal.status_code, removal.reason)
                              : removal.reason;
    std::string words =
        fmt::format("; {} was not removed ({})", what, escape_control_characters(message));
    return {.action = LeftoverCare::Action::not_removed,
            .message = std::move(message),
            .status = removal.status_code != 0 ? std::optional(removal.status_code) : std::nullopt,
            .record_words = std::move(words)};
}

// Gitea keeps the row of a migration that fails after making it: the empty repository this
// request left is removed, so that the next run mirrors the entry once its cause is mended.
Outcome settle_after_failure(const Outcome& sent, const RuleTerms& terms) {
    const SettlingLookups& lookups = terms.lookups;
    const HeldLookup lookup = lookups.look_up();
    const auto since_sent =
        std::chrono::ceil<std::chrono::seconds>(lookups.now() - lookups.sent_at);
    // Only a shell of this source, made since this request was sent, is the request's own.
    if (!made_since(lookup, since_sent) ||
        holding_of(lookup, sent.url, std::chrono::seconds::max()) !=
            NameHolding::this_source_migrating) {
        return sent;
    }
    constexpr std::string_view what = "the empty repository it left";
    if (terms.leftovers.keep) {
        return left_over(sent, lookup,
                         {.action = LeftoverCare::Action::kept,
                          .record_words = fmt::format("; {} is kept (--keep-leftovers)", what)});
    }
    if (terms.stop.stop_requested()) {
        return left_over(
            sent, lookup,
            {.action = LeftoverCare::Action::not_removed,
             .message = "the run was stopping",
             .record_words = fmt::format("; {} was not removed: the run was stopping", what)});
    }
    const Removal removal = lookups.remove();
    if (!removal.gone()) {
        return left_over(sent, lookup, not_removed(removal, what));
    }
    Outcome removed = sent;
    removed.judgement.settled = Settling::after_failure;
    return with_care(std::move(removed), {.action = LeftoverCare::Action::removed,
                                          .record_words = fmt::format("; {} was removed", what)});
}

bool is_without_usable_reply(const Outcome& sent, const LookupTimes& times) {
    return times.settle > std::chrono::milliseconds::zero() && unknown_settling(sent).has_value();
}

// The pause before the next lookup: the back-off's, cut to the time left; nothing once it is out.
std::optional<std::chrono::milliseconds> pause_within(Backoff& pauses, Clock::time_point now,
                                                      Clock::time_point end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
    if (left <= std::chrono::milliseconds::zero()) {
        return std::nullopt;
    }
    return std::min(pauses.next(), left);
}

// Gitea goes on cloning after its client or a proxy gave up, so the name is asked after until
// its answer is final.
Outcome settle_after_no_usable_reply(const Outcome& sent, const RuleTerms& terms) {
    using Verdict = UnknownJudgement::Verdict;
    const LookupTimes& times = terms.times;
    const SettlingLookups& lookups = terms.lookups;
    const std::stop_token& stop = terms.stop;
    const Settling settled = *unknown_settling(sent);
    const Clock::time_point end = lookups.now() + times.settle;
    Backoff pauses(times.first_pause, times.longest_pause);
    // The latest lookup that told something: one that could not tell in between changes
    // nothing of what is known.
    std::optional<UnknownJudgement> known;
    while (!stop.stop_requested()) {
        UnknownJudgement judgement =
            judge_lookup_after_unknown(sent, settled, lookups.look_up(), terms.leftovers.age);
        // A 404 is final only when a lookup at least a pause later says so again: the
        // repository appears only once Gitea has begun on the request.
        const bool final =
            judgement.verdict == Verdict::settled || (judgement.verdict == Verdict::not_held &&
                                                      known && known->verdict == Verdict::not_held);
        if (final) {
            return std::move(judgement.outcome);
        }
        if (judgement.verdict != Verdict::cannot_tell) {
            known = std::move(judgement);
        }
        const auto pause = pause_within(pauses, lookups.now(), end);
        if (!pause || !lookups.pause(*pause)) {
            break;
        }
    }
    if (stop.stop_requested() || !known || known->verdict != Verdict::being_migrated) {
        return sent;
    }
    return std::move(known->outcome);
}

// Tried in order; the first that takes an outcome settles it. A new rule is a new row.
constexpr std::array<SettlingRule, 3> RULES{{
    {&is_conflict, &settle_after_conflict},
    {&is_failure_after_the_row, &settle_after_failure},
    {&is_without_usable_reply, &settle_after_no_usable_reply},
}};

} // namespace

Outcome settle_outcome(const Outcome& sent, const LookupTimes& times,
                       const SettlingLookups& lookups, const LeftoverTerms& leftovers,
                       const std::stop_token& stop) {
    const RuleTerms terms{.times = times, .lookups = lookups, .leftovers = leftovers, .stop = stop};
    for (const SettlingRule& rule : RULES) {
        if (rule.takes(sent, times)) {
            return rule.settle(sent, terms);
        }
    }
    return sent;
}

Outcome care_for_leftover(const Outcome& found, const LeftoverTerms& leftovers,
                          const std::function<Removal()>& remove,
                          const std::function<Outcome()>& resend, const std::stop_token& stop) {
    constexpr std::string_view what = "the empty repository a failed migration left";
    if (leftovers.keep) {
        return with_care(found, {.action = LeftoverCare::Action::kept,
                                 .record_words = "; kept (--keep-leftovers)"});
    }
    // Removing it and sending again are requests that change the server: none after a stop.
    if (stop.stop_requested()) {
        return found;
    }
    const Removal removal = remove();
    if (!removal.gone()) {
        return with_care(found, not_removed(removal, "it"));
    }
    Outcome again = resend();
    if (again.leftover) {
        // The new request's own care (its failure left a shell again) is the latest news.
        return again;
    }
    return with_care(std::move(again), {.action = LeftoverCare::Action::replaced,
                                        .record_words = fmt::format("; it replaced {}", what)});
}

} // namespace core

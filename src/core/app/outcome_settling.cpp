// SPDX-License-Identifier: MIT
#include "core/app/outcome_settling.hpp"

#include "core/gitea/conflict_settling.hpp"
#include "core/gitea/unknown_settling.hpp"
#include "core/util/backoff.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace core {
namespace {

using Clock = SettlingLookups::Clock;

// One way of settling: whether it takes an outcome, and what its lookups make of it.
struct SettlingRule {
    bool (*takes)(const Outcome& sent, const LookupTimes& times);
    Outcome (*settle)(const Outcome& sent, const LookupTimes& times, const SettlingLookups& lookups,
                      const std::stop_token& stop);
};

bool is_conflict(const Outcome& sent, const LookupTimes& /*times*/) {
    return sent.judgement.kind == OutcomeKind::already_exists && !sent.out_of_memory;
}

// One lookup tells what holds the name; the log tells the 409 whatever it finds.
Outcome settle_after_conflict(const Outcome& sent, const LookupTimes& /*times*/,
                              const SettlingLookups& lookups, const std::stop_token& /*stop*/) {
    return settle_conflict(sent, lookups.look_up());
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
Outcome settle_after_no_usable_reply(const Outcome& sent, const LookupTimes& times,
                                     const SettlingLookups& lookups, const std::stop_token& stop) {
    using Verdict = UnknownJudgement::Verdict;
    const Settling settled = *unknown_settling(sent);
    const Clock::time_point end = lookups.now() + times.settle;
    Backoff pauses(times.first_pause, times.longest_pause);
    // The latest lookup that told something: one that could not tell in between changes
    // nothing of what is known.
    std::optional<UnknownJudgement> known;
    while (!stop.stop_requested()) {
        UnknownJudgement judgement = judge_lookup_after_unknown(sent, settled, lookups.look_up());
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
constexpr std::array<SettlingRule, 2> RULES{{
    {&is_conflict, &settle_after_conflict},
    {&is_without_usable_reply, &settle_after_no_usable_reply},
}};

} // namespace

Outcome settle_outcome(const Outcome& sent, const LookupTimes& times,
                       const SettlingLookups& lookups, const std::stop_token& stop) {
    for (const SettlingRule& rule : RULES) {
        if (rule.takes(sent, times)) {
            return rule.settle(sent, times, lookups, stop);
        }
    }
    return sent;
}

} // namespace core

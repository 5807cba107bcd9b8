// SPDX-License-Identifier: MIT
#include "core/app/entry_migration.hpp"

#include "core/argument_parser.hpp"
#include "core/gitea/unknown_settling.hpp"
#include "core/gitea/whole_run_refusal.hpp"
#include "core/util/backoff.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace core {
namespace {

using Clock = std::chrono::steady_clock;

// The pause before the next try: the back-off's, cut to the time left; nothing once it is out.
std::optional<std::chrono::milliseconds> pause_within(Backoff& pauses, Clock::time_point end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) {
        return std::nullopt;
    }
    return std::min(pauses.next(), left);
}

bool retried(const Outcome& outcome) {
    // Only a request that cannot have left, for a reason that is the server's: running out of
    // open files is this machine's fault and no sign of the server. No text: memory ran out.
    return outcome.kind == OutcomeKind::unreachable && !outcome.local_fault &&
           !outcome.record.empty();
}

// An entry whose retries a stop cut short: none of its tries reached the server, so it was not
// started, and it has no record of its own (the text stays, so the ledger does not take it for
// an outcome that memory did not suffice to describe).
Outcome cut_short(Outcome unreachable) {
    unreachable.kind = OutcomeKind::not_started;
    unreachable.record_level = RecordLevel::none;
    unreachable.reason.clear();
    return unreachable;
}

// Sends `request` until a try reaches the server, the retry time ends (the outcome then refuses
// the run) or the stop comes.
Outcome send_until_reached(const RepositoryCreator& creator, const MigrationRequest& request,
                           const SettlingTimes& times, const std::stop_token& stop) {
    const Clock::time_point end = Clock::now() + times.unreachable_retry;
    Backoff pauses(times.first_retry_pause, times.longest_retry_pause);
    Outcome outcome = creator.create_repository_mirror(request);
    while (retried(outcome)) {
        const auto pause = pause_within(pauses, end);
        if (!pause) {
            outcome.run_refusal = unreachable_server_refusal(outcome, creator.git_url());
            return outcome;
        }
        if (!pause_unless_stopped(stop, *pause)) {
            return cut_short(std::move(outcome));
        }
        outcome = creator.create_repository_mirror(request);
    }
    return outcome;
}

// `sent` as lookups of its name settle it, within the settling time from now.
Outcome settle_by_lookups(const RepositoryCreator& creator, const MigrationRequest& request,
                          const SettlingTimes& times, const std::stop_token& stop,
                          const Outcome& sent, const std::string& settled) {
    using Verdict = UnknownJudgement::Verdict;
    const Clock::time_point end = Clock::now() + times.settle;
    const std::string_view holder = *request.name_holder();
    Backoff pauses(times.first_lookup_pause, times.longest_lookup_pause);
    // The latest lookup that told something: one that could not tell in between changes
    // nothing of what is known.
    std::optional<UnknownJudgement> known;
    while (!stop.stop_requested()) {
        UnknownJudgement judgement = judge_lookup_after_unknown(
            sent, settled, creator.look_up_name(holder, request.repo_name));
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
        const auto pause = pause_within(pauses, end);
        if (!pause || !pause_unless_stopped(stop, *pause)) {
            break;
        }
    }
    if (stop.stop_requested() || !known || known->verdict != Verdict::being_migrated) {
        return sent;
    }
    return std::move(known->outcome);
}

} // namespace

SettlingTimes settling_times(std::chrono::seconds wait) {
    return {.settle = wait, .unreachable_retry = std::min(wait, UNREACHABLE_RETRY_TIME)};
}

Outcome migrate_entry(const RepositoryCreator& creator, const MigrationRequest& request,
                      const SettlingTimes& times, const std::stop_token& stop) noexcept {
    std::optional<Outcome> sent;
    try {
        sent = send_until_reached(creator, request, times, stop);
        if (times.settle <= std::chrono::milliseconds::zero()) {
            return std::move(*sent);
        }
        const std::optional<std::string> settled = unknown_settling(*sent);
        if (!settled || !request.name_holder()) {
            return std::move(*sent);
        }
        // In the worker that sent the request, so it holds its --jobs slot meanwhile: Gitea is
        // most likely still cloning it, and freeing the slot would have more than --jobs
        // migrations on the server at once.
        return settle_by_lookups(creator, request, times, stop, *sent, *settled);
    } catch (...) {
        // Memory ran out: the outcome as the request left it, or one that says nothing (not
        // started: nothing is known to have left).
        if (sent) {
            return std::move(*sent);
        }
        Outcome nothing;
        nothing.kind = OutcomeKind::not_started;
        return nothing;
    }
}

} // namespace core

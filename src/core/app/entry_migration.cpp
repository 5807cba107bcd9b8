// SPDX-License-Identifier: MIT
#include "core/app/entry_migration.hpp"

#include "core/argument_parser.hpp"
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
    // open files is this machine's fault and no sign of the server.
    return outcome.judgement.kind == OutcomeKind::unreachable && !outcome.local_fault &&
           !outcome.out_of_memory;
}

// An entry whose retries a stop cut short: none of its tries reached the server, so it was not
// started, and it has no record of its own.
Outcome cut_short(const MigrationRequest& request) {
    return Outcome{.url = std::string(request.clone_url()),
                   .name = std::string(request.repo_name()),
                   .judgement = {.kind = OutcomeKind::not_started}};
}

// The last try of a server that stayed out of reach, as the refusal of the whole run it means.
Outcome gave_up(const Outcome& unreachable, const std::string& git_url) {
    return Outcome{.url = unreachable.url,
                   .name = unreachable.name,
                   .judgement = unreachable.judgement,
                   .record = unreachable.record,
                   .run_refusal = unreachable_server_refusal(unreachable, git_url)};
}

// An outcome, and when the try that made it was sent.
struct Sent {
    Outcome outcome;
    Clock::time_point at;
};

// Sends `request` until a try reaches the server, the retry time ends (the outcome then refuses
// the run) or the stop comes.
Sent send_until_reached(const RepositoryCreator& creator, const MigrationRequest& request,
                        const SettlingTimes& times, const std::stop_token& stop) {
    const Clock::time_point end = Clock::now() + times.unreachable_retry;
    Backoff pauses(times.first_retry_pause, times.longest_retry_pause);
    Clock::time_point at = Clock::now();
    Outcome outcome = creator.create_repository_mirror(request);
    while (retried(outcome)) {
        const auto pause = pause_within(pauses, end);
        if (!pause) {
            return {gave_up(outcome, creator.git_url()), at};
        }
        if (!pause_unless_stopped(stop, *pause)) {
            return {cut_short(request), at};
        }
        at = Clock::now();
        outcome = creator.create_repository_mirror(request);
    }
    return {std::move(outcome), at};
}

} // namespace

SettlingTimes settling_times(std::chrono::seconds wait) {
    return {.settle = wait, .unreachable_retry = std::min(wait, UNREACHABLE_RETRY_TIME)};
}

std::function<Removal()> removal_of(const RepositoryCreator& creator,
                                    const MigrationRequest& request) {
    const auto holder = request.name_holder();
    if (!holder) {
        return {};
    }
    return [&creator, holder = std::string(*holder), name = request.repo_name()] {
        return creator.remove_repository(holder, name);
    };
}

Outcome migrate_entry(const RepositoryCreator& creator, const MigrationRequest& request,
                      const SettlingTimes& times, const std::stop_token& stop,
                      LeftoverReplacement replacement) noexcept {
    std::optional<Outcome> sent;
    try {
        Sent tried = send_until_reached(creator, request, times, stop);
        sent = std::move(tried.outcome);
        const auto holder = request.name_holder();
        if (!holder) {
            return std::move(*sent);
        }
        // In the worker that sent the request, so it holds its --jobs slot meanwhile: Gitea is
        // most likely still cloning it, and freeing the slot would have more than --jobs
        // migrations on the server at once.
        const SettlingLookups lookups{
            .look_up = [&] { return creator.look_up_name(*holder, request.repo_name()); },
            .pause =
                [&](std::chrono::milliseconds pause) { return pause_unless_stopped(stop, pause); },
            .remove = removal_of(creator, request),
            .sent_at = tried.at};
        const LeftoverTerms& leftovers = request.terms->leftovers;
        Outcome settled = settle_outcome(*sent,
                                         {.settle = times.settle,
                                          .first_pause = times.first_lookup_pause,
                                          .longest_pause = times.longest_lookup_pause},
                                         lookups, leftovers, stop);
        if (settled.judgement.kind != OutcomeKind::leftover || settled.leftover ||
            replacement == LeftoverReplacement::done) {
            return settled;
        }
        return care_for_leftover(
            settled, leftovers, lookups.remove,
            [&] { return migrate_entry(creator, request, times, stop, LeftoverReplacement::done); },
            stop);
    } catch (...) {
        // Memory ran out: the outcome as the request left it, or one that says nothing (not
        // started: nothing is known to have left).
        if (sent) {
            return std::move(*sent);
        }
        return memory_ran_out(OutcomeKind::not_started);
    }
}

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/app/entry_migration.hpp"

#include "core/argument_parser.hpp"
#include "core/gitea/whole_run_refusal.hpp"
#include "core/util/backoff.hpp"
#include "core/util/go_duration.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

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
                        const SettlingTimes& times, const std::stop_token& stop,
                        const RetryingUnreachable& retrying) {
    // The first stop starts no further request, a replacement's included.
    if (stop.stop_requested()) {
        return {cut_short(request), Clock::now()};
    }
    const Clock::time_point end = Clock::now() + times.unreachable_retry;
    Backoff pauses(times.first_retry_pause, times.longest_retry_pause);
    Clock::time_point at = Clock::now();
    Outcome outcome = creator.create_repository_mirror(request);
    while (retried(outcome)) {
        const auto pause = pause_within(pauses, end);
        if (!pause) {
            return {gave_up(outcome, creator.git_url()), at};
        }
        if (retrying) {
            retrying(outcome);
        }
        if (!pause_unless_stopped(stop, *pause)) {
            return {cut_short(request), at};
        }
        at = Clock::now();
        outcome = creator.create_repository_mirror(request);
    }
    return {std::move(outcome), at};
}

// How long every request may end without a reply before the server counts as out of reach: the
// unreachable-retry time, but at most half the settling time, so that the lookups of one entry
// can show it before its settling ends.
std::chrono::milliseconds silence_window(const SettlingTimes& times) {
    return std::min(times.unreachable_retry, times.settle / 2);
}

// Whether the server has let every request end without a reply for the silence window: it takes
// connections and closes them, and is out of reach. Never with a zero window.
bool gone_silent(const RepositoryCreator& creator, const SettlingTimes& times) {
    return creator.transport().silent_for(silence_window(times));
}

// `unknown`, which got no reply from a server gone silent, as the refusal of the whole run that
// silence means: it stays unknown (it may have been made), and nothing more is sent.
Outcome refusing_the_run(Outcome unknown, const RepositoryCreator& creator,
                         const SettlingTimes& times) {
    unknown.run_refusal = RunRefusal{
        .what = "the server",
        .reason = fmt::format(
            "every request for {} ended without a reply",
            short_duration_text(std::chrono::ceil<std::chrono::seconds>(silence_window(times)))),
        .server_url = shown_url(creator.git_url())};
    return unknown;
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
                      const RetryingUnreachable& retrying,
                      LeftoverReplacement replacement) noexcept {
    std::optional<Outcome> sent;
    try {
        Sent tried = send_until_reached(creator, request, times, stop, retrying);
        sent = std::move(tried.outcome);
        const auto holder = request.name_holder();
        if (!holder) {
            return std::move(*sent);
        }
        // In the worker that sent the request, so it holds its --jobs slot meanwhile: Gitea is
        // most likely still cloning it, and freeing the slot would have more than --jobs
        // migrations on the server at once.
        // A lookup in progress counts against the settling time: it gets what is left as its
        // own time-out, and a stop ends it (it changes nothing).
        const Clock::time_point settle_end = Clock::now() + times.settle;
        const auto bounds = [&]() -> RequestBounds {
            if (times.settle <= std::chrono::milliseconds::zero()) {
                return {.stop = stop};
            }
            return {.timeout =
                        std::chrono::ceil<std::chrono::milliseconds>(settle_end - Clock::now()),
                    .stop = stop};
        };
        const SettlingLookups lookups{
            .look_up = [&] { return creator.look_up_name(*holder, request.repo_name(), bounds()); },
            .pause =
                [&](std::chrono::milliseconds pause) {
                    return !gone_silent(creator, times) && pause_unless_stopped(stop, pause);
                },
            .remove = removal_of(creator, request),
            .sent_at = tried.at};
        const LeftoverTerms& leftovers = request.terms->leftovers;
        Outcome settled = settle_outcome(*sent,
                                         {.settle = times.settle,
                                          .first_pause = times.first_lookup_pause,
                                          .longest_pause = times.longest_lookup_pause},
                                         lookups, leftovers, stop);
        if (!settled.judgement.status && !kind_traits(settled.judgement.kind).done &&
            !settled.run_refusal && gone_silent(creator, times)) {
            return refusing_the_run(std::move(settled), creator, times);
        }
        if (settled.judgement.kind != OutcomeKind::leftover || settled.leftover ||
            replacement == LeftoverReplacement::done) {
            return settled;
        }
        return care_for_leftover(
            settled, leftovers, lookups.remove,
            [&] {
                return migrate_entry(creator, request, times, stop, retrying,
                                     LeftoverReplacement::done);
            },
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

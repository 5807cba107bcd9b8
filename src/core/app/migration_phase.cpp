// SPDX-License-Identifier: MIT
#include "core/app/migration_phase.hpp"

#include "core/app/destination_step.hpp"
#include "core/app/name_lookups.hpp"
#include "core/argument_parser.hpp"
#include "core/report/report_file.hpp"
#include "core/report/run_summary.hpp"
#include "core/util/fatal_error.hpp"
#include "core/util/text.hpp"
#include "core/utils.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <spdlog/logger.h>

namespace core {
namespace {

// Exit status of a run that Gitea refused as a whole, or that failed at its end.
constexpr int REFUSED_RUN = 1;
// Exit status after a signal: 128 + its number, as the shell reports a process it ended.
constexpr int AFTER_SIGNAL = 128;

// How long a second signal lets the summary and the queued log and report lines be written
// before the process ends: outputs whose reader has stalled must not keep it alive.
constexpr auto LAST_WORDS = std::chrono::milliseconds(600);

// The summary, or, when memory does not suffice to write it, a line that says so.
std::string summary_text(const std::optional<Tally>& tally, const SecretHider& secrets) noexcept {
    if (!tally) {
        return {};
    }
    try {
        return format_summary(*tally, secrets);
    } catch (const std::bad_alloc&) {
        return "Summary: ferolan ran out of memory writing the summary; the report lists every "
               "entry\n";
    }
}

// Whether a quiet run leaves out the entry's record: its repository was there before the run, so
// a nightly run that finds nothing new has nothing to say.
bool already_there(const Outcome& outcome) {
    const Judgement& judged = outcome.judgement;
    return judged.kind == OutcomeKind::already_mirrored || outcome.earlier_line ||
           (judged.settled == Settling::before_sending && kind_traits(judged.kind).done);
}

// What `outcome` says of the server's load, or nothing when it says nothing: the request never
// reached the server, or only a lookup was made.
std::optional<SampleEnd> load_sign(const Outcome& outcome) {
    const Judgement& judged = outcome.judgement;
    if (judged.kind == OutcomeKind::not_started || judged.kind == OutcomeKind::unreachable ||
        judged.settled == Settling::before_sending) {
        return std::nullopt;
    }
    // Judged by the reply, not by what the lookups after it found.
    if (!judged.status) {
        return SampleEnd::timed_out;
    }
    const long status = *judged.status;
    if (status == 502 || status == 503 || status == 504) {
        return SampleEnd::proxy_error;
    }
    if (status >= 500) {
        return SampleEnd::server_error;
    }
    return SampleEnd::ok;
}

std::optional<ConcurrencyGate> gate_for(bool auto_jobs, std::size_t ceiling) {
    if (!auto_jobs) {
        return std::nullopt;
    }
    return std::optional<ConcurrencyGate>(std::in_place, ceiling,
                                          std::min(ceiling, FIRST_AUTO_LIMIT));
}

WorkerPool make_pool(std::size_t entries, std::size_t jobs, WorkerPool::Job job,
                     std::function<void()> drained, const std::stop_token& stop,
                     std::optional<ConcurrencyGate>& gate) {
    if (gate) {
        return {entries, jobs, std::move(job), std::move(drained), stop, *gate};
    }
    return {entries, jobs, std::move(job), std::move(drained), stop};
}

} // namespace

MigrationPhase::MigrationPhase(const RepositoryCreator& creator, const MigrationPlan& plan,
                               ReportFile* report, const SecretHider& secrets,
                               MigrationSettings settings)
    : creator_(creator), plan_(plan), report_(report), secrets_(secrets),
      settings_(std::move(settings)),
      ledger_(plan, report, stop_, [this](std::size_t index) { return unreached(index); }),
      gate_(gate_for(settings_.auto_jobs, settings_.jobs)),
      signals_([this](int signal, int count) { on_signal(signal, count); }),
      pool_(make_pool(
          plan.requests.size(), settings_.jobs, [this](std::size_t index) { migrate(index); },
          [this] { log_early_stop(); }, stop_.get_token(), gate_)) {}

const HeldListing* MigrationPhase::held_listing() const {
    return settings_.held ? &*settings_.held : nullptr;
}

std::optional<Outcome> MigrationPhase::not_sent(std::size_t index) const {
    const MigrationRequest& request = plan_.requests[index];
    if (settings_.continuation) {
        const ContinuedEntry& entry = settings_.continuation->entries[index];
        switch (entry.step) {
        case ContinuedEntry::Step::carry_over:
            return carried_over(request, entry);
        case ContinuedEntry::Step::look_up_first:
            return held_before_sending_again(creator_, request, entry.earlier, held_listing(),
                                             stop_.get_token());
        case ContinuedEntry::Step::send:
            break;
        }
    }
    return settings_.skip_existing
               ? held_before_sending(creator_, request, held_listing(), stop_.get_token())
               : std::nullopt;
}

std::optional<Outcome> MigrationPhase::unreached(std::size_t index) const {
    if (!settings_.continuation) {
        return std::nullopt;
    }
    const ContinuedEntry& entry = settings_.continuation->entries[index];
    const MigrationRequest& request = plan_.requests[index];
    switch (entry.step) {
    case ContinuedEntry::Step::carry_over:
        return carried_over(request, entry);
    case ContinuedEntry::Step::look_up_first:
        return Outcome{.url = std::string(request.clone_url()),
                       .name = std::string(request.repo_name()),
                       .judgement = {.kind = entry.earlier,
                                     .reason = "not looked up again: the run stopped first"}};
    case ContinuedEntry::Step::send:
        break;
    }
    return std::nullopt;
}

Outcome MigrationPhase::sent(std::size_t index, LeftoverReplacement replacement) {
    std::optional<GatedMigration> gated;
    if (gate_) {
        gated.emplace(*gate_);
    }
    // No request leaves before the report has a line that says it may have.
    if (!ledger_.sending(index)) {
        return memory_ran_out(OutcomeKind::not_started);
    }
    const MigrationRequest& request = plan_.requests[index];
    Outcome outcome = migrate_entry(
        creator_, request, settings_.settling, stop_.get_token(),
        [this](const Outcome& unreachable) { say_retrying(unreachable); }, replacement);
    // The migration's own time, before any sync: only that tells of the server's load.
    if (gated) {
        gated->end(load_sign(outcome));
    }
    return outcome;
}

void MigrationPhase::migrate(std::size_t index) {
    if (plan_.left_out(index)) {
        // Recorded by the ledger as it opened.
        return;
    }
    ledger_.begin(index);
    std::optional<Outcome> held;
    try {
        held = not_sent(index);
    } catch (const std::bad_alloc&) {
        // Memory ran out: an outcome without text, which the ledger counts as not started.
        held = memory_ran_out(OutcomeKind::not_started);
    }
    const MigrationRequest& request = plan_.requests[index];
    // A stop that came during a lookup before sending: the lookup changed nothing, and the stop
    // starts no further request.
    if (!held && stop_.stop_requested()) {
        held = Outcome{.url = std::string(request.clone_url()),
                       .name = std::string(request.repo_name()),
                       .judgement = {.kind = OutcomeKind::not_started}};
    }
    Outcome ended = held ? std::move(*held) : sent(index, LeftoverReplacement::allowed);
    if (held && ended.judgement.kind == OutcomeKind::leftover && !ended.out_of_memory) {
        // Found before sending: the empty repository of an old failed migration is replaced.
        ended = care_for_leftover(
            ended, request.terms->leftovers, removal_of(creator_, request),
            [&] { return sent(index, LeftoverReplacement::done); }, stop_.get_token());
    }
    warn_of_leftover_kept_by_gitea(ended);
    // A mirror done in an earlier run is carried over as it was: a continuation does what is left.
    if (settings_.sync && !ended.earlier_line) {
        ended = sync_if_mirrored(creator_, request, std::move(ended), *settings_.sync,
                                 stop_.get_token());
    }
    // Hidden before it is recorded, so the log, the report and the summary get it clean.
    Outcome outcome = secrets_.hide(std::move(ended));
    // What --sync could not do is news, whatever -q leaves out.
    if (settings_.reporting.quiet && already_there(outcome) && !upkeep_failed(outcome)) {
        outcome.quiet = true;
    }
    ledger_.record(index, outcome);
}

void MigrationPhase::warn_of_leftover_kept_by_gitea(const Outcome& outcome) {
    constexpr long FORBIDDEN = 403;
    const auto& care = outcome.leftover;
    if (!care || care->action != LeftoverCare::Action::not_removed || care->status != FORBIDDEN ||
        warned_of_removal_refused_.test_and_set()) {
        return;
    }
    standard_error_.warning(fmt::format(
        "Gitea refused to remove the empty repository a failed migration left under {} "
        "(status 403: {}): the token's user does not own it, so every later migration of such a "
        "name is answered 409; remove those repositories in Gitea, or run with a token of their "
        "owner, or with --keep-leftovers to leave them",
        secrets_.shown(outcome.judgement.full_name.empty() ? outcome.name
                                                           : outcome.judgement.full_name),
        secrets_.shown(care->message)));
}

void MigrationPhase::say_retrying(const Outcome& unreachable) {
    if (warned_of_unreachable_.test_and_set()) {
        return;
    }
    try {
        standard_error_.notice(
            secrets_.hide(retrying_notice(secrets_.shown_url(creator_.git_url()),
                                          escape_control_characters(unreachable.judgement.reason),
                                          settings_.settling.unreachable_retry)));
    } catch (const std::bad_alloc&) {
        // Lost, as a line on a full disk would be: the retries and their end go on all the same.
    }
}

void MigrationPhase::log_early_stop() {
    if (const auto refusal = ledger_.run_refusal()) {
        logger().error(refusal_record(*refusal, ledger_.not_started()));
    }
}

void MigrationPhase::on_signal(int signal, int count) {
    if (count == 1) {
        stop_.request_stop();
        const std::size_t in_flight = ledger_.in_flight();
        standard_error_.notice(fmt::format("stopping: waiting for {} {} in flight; interrupt "
                                           "again to leave them",
                                           in_flight, in_flight == 1 ? "request" : "requests"));
        return;
    }
    const auto deadline = OutputThread::Clock::now() + LAST_WORDS;
    const std::optional<Tally> tally = ledger_.close(true);
    if (tally) {
        standard_error_.write(summary_of(tally));
    } else {
        // The main thread closed the books; its summary may wait for a stalled report.
        write_kept_summary();
    }
    errors_.wait_until_idle(deadline);
    wait_until_logged(logger(), deadline);
    // With the books closed here, no line comes after these: once written, the provisional
    // lines go as at the end of a run (the main thread compacts what it closed).
    if (ledger_.wait_until_reported(deadline) && tally) {
        compact_report();
        errors_.wait_until_idle(deadline);
    }
    std::_Exit(AFTER_SIGNAL + signal);
}

void MigrationPhase::write_kept_summary() noexcept {
    const std::scoped_lock lock(summary_mutex_);
    if (closing_tally_) {
        standard_error_.write(summary_of(closing_tally_));
        closing_tally_.reset();
    }
}

int MigrationPhase::run_to_end() {
    if (pool_.threads() == 0) {
        throw FatalError(
            fmt::format("the system refused to start a worker thread ({}); nothing was sent",
                        pool_.start_failure().message()));
    }
    if (!settings_.reporting.quiet) {
        threads_ready_statistic(pool_, stop_.get_token());
    }
    pool_.wait();
    // The summary comes after the log; a second signal meanwhile writes it from what is known.
    wait_until_logged(logger());
    std::size_t unsettled = 0;
    {
        const std::scoped_lock lock(summary_mutex_);
        closing_tally_ = ledger_.close(false);
        unsettled = closing_tally_ ? closing_tally_->unsettled : 0;
    }
    // Read once its thread has written every line: the summary must not point at a report
    // that is incomplete.
    ledger_.wait_until_reported();
    if (report_ != nullptr) {
        const std::scoped_lock lock(summary_mutex_);
        if (closing_tally_) {
            closing_tally_->report_failure = report_->failure();
        }
    }
    compact_report();
    write_kept_summary();
    const int status = final_status(unsettled);
    errors_.wait_until_idle();
    return status;
}

void MigrationPhase::compact_report() {
    if (report_ == nullptr || (!report_->appending() && !report_->holds_provisional_lines()) ||
        report_->failure()) {
        return;
    }
    if (Result<void> compacted = report_->compact(); !compacted) {
        standard_error_.warning(fmt::format("{}; it keeps every line, the latest of each entry "
                                            "counting",
                                            secrets_.shown(compacted.error().message)));
    }
}

std::string MigrationPhase::summary_of(const std::optional<Tally>& tally) const noexcept {
    if (settings_.reporting.quiet && tally && tally->unsettled == 0) {
        return {};
    }
    return summary_text(tally, secrets_);
}

int MigrationPhase::final_status(std::size_t unsettled) {
    // These follow the summary on standard error, so they take its thread rather than end the
    // run as a FatalError would, before it.
    const bool report_failed = report_ != nullptr && report_->failure().has_value();
    if (report_failed) {
        standard_error_.error(fmt::format("cannot write report file '{}': {}", report_->path(),
                                          report_->failure()->message));
    }
    const bool out_of_memory = ledger_.ran_out_of_memory();
    if (out_of_memory) {
        standard_error_.error("the run ran out of memory and was stopped; the entries not yet "
                              "sent were not started");
    }
    if (signals_.last() != 0) {
        return AFTER_SIGNAL + signals_.last();
    }
    if (ledger_.run_refusal() || out_of_memory || report_failed) {
        return REFUSED_RUN;
    }
    return settings_.reporting.check && unsettled > 0 ? CHECK_FAILED_STATUS : 0;
}

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/app/run_ledger.hpp"

#include "core/report/report_file.hpp"
#include "core/util/memory_reserve.hpp"
#include "core/utils.hpp"

#include <new>
#include <utility>

#include <spdlog/logger.h>

namespace core {
namespace {

// Writes the one log record of `outcome` at its kind's level: INFO for a created repository,
// ERROR for the rest; entries that were not started have no record of their own.
void log_outcome(const Outcome& outcome) {
    // The text is built inside the branches that log, so an outcome without a record costs no
    // allocation here.
    switch (record_level(outcome)) {
    case RecordLevel::info:
        logger().info(record_text(outcome));
        return;
    case RecordLevel::error:
        logger().error(record_text(outcome));
        return;
    case RecordLevel::none:
        return;
    }
}

} // namespace

RunLedger::RunLedger(const MigrationPlan& plan, ReportFile* report, std::stop_source stop,
                     Unreached unreached)
    : plan_(plan), requests_(plan.requests), report_(report), stop_(std::move(stop)),
      unreached_(std::move(unreached)), states_(requests_.size(), State::waiting) {
    tally_.entries = requests_.size();
    if (report_ != nullptr) {
        tally_.report_path = report_->path();
        // Has to exist before the loop below: account hands lines to report, which uses the writer
        // whenever there is a report.
        report_writer_.emplace();
    }
    // Up front, so that no stop and no refusal of the run makes them anything else.
    for (std::size_t index = 0; index < requests_.size(); ++index) {
        if (!plan_.left_out(index)) {
            continue;
        }
        const MigrationRequest& request = requests_[index];
        states_[index] = State::done;
        // Counting a left-out entry as both begun and recorded keeps it out of in_flight and
        // not_started. With 5 entries of which 2 are left out, both counters are 2, so 0 are in
        // flight and 3 are not started.
        ++begun_;
        ++recorded_;
        try {
            account(index, Outcome{.url = std::string(request.clone_url()),
                                   .name = std::string(request.repo_name()),
                                   .judgement = {.kind = OutcomeKind::left_out,
                                                 .reason = plan_.left_out_reason}});
        } catch (const std::bad_alloc&) {
            out_of_memory();
            // Reached when making the Outcome above failed. account is noexcept, so it cannot have
            // counted the entry before landing here, and the entry is counted once.
            account(index, memory_ran_out(OutcomeKind::left_out));
        }
    }
}

void RunLedger::begin(std::size_t index) {
    const std::scoped_lock lock(mutex_);
    // An entry already left out, or begun before, keeps its state, so begun_ counts it once. An
    // index past the end throws std::out_of_range.
    if (states_.at(index) == State::waiting) {
        states_[index] = State::in_flight;
        ++begun_;
    }
}

bool RunLedger::sending(std::size_t index) noexcept {
    if (memory_reserve_spent()) {
        out_of_memory();
        return false;
    }
    if (report_ == nullptr || !report_->keeps_provisional_lines()) {
        const std::scoped_lock lock(mutex_);
        mark_sent(index);
        return true;
    }
    ReportFile& file = *report_;
    try {
        const MigrationRequest& request = requests_[index];
        // Made before the lock is taken, so that other workers do not wait for these allocations.
        Outcome line{.url = std::string(request.clone_url()),
                     .name = std::string(request.repo_name()),
                     .judgement = {.kind = OutcomeKind::unknown,
                                   .reason = "the run ended while the request was being sent"}};
        const ReportedTerms terms = terms_of(index);
        {
            // The check of closed_, the hand-over and the mark share one hold of the lock: close
            // comes either before all three or after them, and so no provisional line can follow
            // its final ones. The lock is released before the wait below, which would otherwise
            // hold up every worker that records an outcome.
            const std::scoped_lock lock(mutex_);
            if (closed_) {
                return false;
            }
            if (!report_writer_->post([this, &file, line = std::move(line), terms] {
                    try {
                        file.write_provisional(line, terms);
                    } catch (const std::bad_alloc&) {
                        // This runs on the writer's thread without the lock, which is fine because
                        // out_of_memory touches only the atomic flag and the stop source.
                        out_of_memory();
                        file.write_kind_only(OutcomeKind::unknown);
                    }
                })) {
                out_of_memory();
                return false;
            }
            // Marked only after the line was taken. When the hand-over fails, the entry stays
            // in_flight, and close may still give it the outcome it had earlier.
            mark_sent(index);
        }
        // Waits for the lines handed over before it too: a regular file takes them at once.
        return report_writer_->wait_until_idle();
    } catch (const std::bad_alloc&) {
        out_of_memory();
        return false;
    }
}

void RunLedger::mark_sent(std::size_t index) noexcept {
    if (index < states_.size() && states_[index] == State::in_flight) {
        states_[index] = State::sent;
    }
}

void RunLedger::record(std::size_t index, const Outcome& outcome) noexcept {
    const std::scoped_lock lock(mutex_);
    // Only an entry in flight is taken, so a second outcome for the same entry, or one for an
    // entry left out, changes no count.
    if (closed_ || index >= states_.size() ||
        (states_[index] != State::in_flight && states_[index] != State::sent)) {
        return;
    }
    // Done before anything that can fail. From here each path leads to exactly one call of
    // account, so the tally counts the entry once whatever happens to its text.
    states_[index] = State::done;
    ++recorded_;
    if (memory_reserve_spent()) {
        out_of_memory();
    }
    // The outcome that first refuses the run does not come this way, since run_refusal_ is set
    // further down. Later outcomes of another kind also keep what they say.
    if (run_refusal_ && outcome.run_refusal && outcome.judgement.kind == OutcomeKind::unreachable) {
        cut_short(index);
        return;
    }
    // Counted by the kind the worker gave, even if account_unreached then puts the entry's earlier
    // outcome in the tally.
    if (outcome.judgement.kind == OutcomeKind::not_started) {
        ++recorded_not_started_;
    }
    if (outcome.out_of_memory) {
        // Memory ran out while the outcome was made: it has no text, not even its URL.
        out_of_memory();
        try {
            // Its report line names the entry all the same.
            account(index, Outcome{.url = std::string(requests_[index].clone_url()),
                                   .name = std::string(requests_[index].repo_name()),
                                   .judgement = outcome.judgement,
                                   .out_of_memory = true});
        } catch (const std::bad_alloc&) {
            account(index, outcome);
        }
        return;
    }
    log_outcome(outcome);
    // Asked after the write, because spdlog's logger deals with errors in writing itself rather
    // than throwing them to its caller.
    if (log_ran_out_of_memory(logger())) {
        out_of_memory();
    }
    if (outcome.judgement.kind == OutcomeKind::not_started) {
        account_unreached(index, outcome);
    } else {
        account(index, outcome);
    }
    if (run_refusal_ || !outcome.run_refusal) {
        return;
    }
    try {
        run_refusal_ = outcome.run_refusal;
    } catch (const std::bad_alloc&) {
        // The refusal itself is lost when it cannot be copied, but the run still stops, as
        // out_of_memory requests the stop too.
        out_of_memory();
        return;
    }
    // Under the lock: no other outcome is taken, and so no entry started, before the stop.
    stop_.request_stop();
}

void RunLedger::cut_short(std::size_t index) noexcept {
    ++recorded_not_started_;
    try {
        const MigrationRequest& request = requests_[index];
        account_unreached(index, Outcome{.url = std::string(request.clone_url()),
                                         .name = std::string(request.repo_name()),
                                         .judgement = {.kind = OutcomeKind::not_started}});
    } catch (const std::bad_alloc&) {
        out_of_memory();
        account(index, memory_ran_out(OutcomeKind::not_started));
    }
}

void RunLedger::account_unreached(std::size_t index, const Outcome& left) noexcept {
    if (unreached_) {
        try {
            // Called with the lock held, so the function must not call back into a method that
            // takes it. It may throw std::bad_alloc; any other exception would end the program, as
            // this method is noexcept.
            if (const std::optional<Outcome> earlier = unreached_(index)) {
                account(index, *earlier);
                return;
            }
        } catch (const std::bad_alloc&) {
            // Its earlier line stays in a report appended to, the latest that names it.
            out_of_memory();
        }
    }
    account(index, left);
}

void RunLedger::account(std::size_t index, const Outcome& outcome) noexcept {
    const OutcomeKind kind = outcome.judgement.kind;
    // Counted first, before the steps that need memory, so that a shortage costs text but not the
    // count.
    ++tally_.counts.at(static_cast<std::size_t>(kind));
    report(index, outcome);
    if (kind_traits(kind).done) {
        return;
    }
    ++tally_.unsettled;
    // Entries finish in any order, yet the lowest indexes are to be kept. If the limit were 3 and
    // 2, 5 and 9 were held, 4 would go in and push out 9, while 12 would not be added. Inserting
    // before erasing leaves the list as it was when the insertion fails.
    if (listed_.size() < SUMMARY_LISTED || index < listed_.rbegin()->first) {
        try {
            listed_.emplace(index, outcome);
        } catch (const std::bad_alloc&) {
            // Counted all the same; the summary lists one fewer by name.
            out_of_memory();
            return;
        }
        if (listed_.size() > SUMMARY_LISTED) {
            listed_.erase(std::prev(listed_.end()));
        }
    }
}

void RunLedger::report(std::size_t index, const Outcome& outcome) noexcept {
    if (report_ == nullptr) {
        return;
    }
    ReportFile& file = *report_;
    const ReportedTerms terms = terms_of(index);
    try {
        // The line is a copy because the caller's outcome may be gone when the writer's thread
        // gets to it. A failed copy and a refused hand-over both end in the shorter line below.
        if (report_writer_->post([this, &file, line = outcome, terms] {
                try {
                    file.write(line, terms);
                } catch (const std::bad_alloc&) {
                    out_of_memory();
                    file.write_kind_only(line.judgement.kind);
                }
            })) {
            return;
        }
    } catch (const std::bad_alloc&) {
        // Not even the outcome could be handed over: its kind alone is smaller.
    }
    out_of_memory();
    // The result is dropped: there is nothing smaller left to try, and the stop has already been
    // requested.
    static_cast<void>(report_writer_->post(
        [&file, kind = outcome.judgement.kind] { file.write_kind_only(kind); }));
}

ReportedTerms RunLedger::terms_of(std::size_t index) const {
    const MigrationRequest& request = requests_[index];
    // origins may be shorter than the list of requests; an entry beyond its end gets an empty
    // origin.
    return {.private_mirror = request.private_mirror,
            .github_token_sent = request.auth_token().has_value(),
            .origin = index < plan_.origins.size() ? origin_name(plan_.origins[index])
                                                   : std::string_view(),
            // The run's owner (its terms') says it for the others.
            .owner = request.terms != plan_.terms ? request.name_holder() : std::nullopt};
}

void RunLedger::out_of_memory() noexcept {
    // Set before the stop is requested, so that a thread woken by the stop already finds the
    // reason for it.
    out_of_memory_.store(true, std::memory_order_release);
    stop_.request_stop();
}

bool RunLedger::ran_out_of_memory() const noexcept {
    // The reserve and the log are asked as well, since either may have run short before any caller
    // reached out_of_memory.
    return out_of_memory_.load(std::memory_order_acquire) || memory_reserve_spent() ||
           log_ran_out_of_memory(logger());
}

std::size_t RunLedger::in_flight() const {
    const std::scoped_lock lock(mutex_);
    // Cannot wrap around: an entry is recorded only after it was begun, and both counters change
    // under the lock.
    return begun_ - recorded_;
}

std::size_t RunLedger::not_started() const {
    const std::scoped_lock lock(mutex_);
    // With 10 entries, 6 begun and 1 of those recorded as not started, this gives 10 - 6 + 1 = 5.
    return requests_.size() - begun_ + recorded_not_started_;
}

std::optional<RunRefusal> RunLedger::run_refusal() const {
    const std::scoped_lock lock(mutex_);
    return run_refusal_;
}

std::optional<Tally> RunLedger::close(bool in_flight_unknown) noexcept {
    const std::scoped_lock lock(mutex_);
    if (closed_) {
        return std::nullopt;
    }
    // The loop below leaves states_ and the counters alone, so in_flight and not_started give the
    // same numbers after closing as before.
    closed_ = true;
    for (std::size_t index = 0; index < states_.size(); ++index) {
        const State state = states_[index];
        const bool in_flight = state == State::in_flight || state == State::sent;
        // Without in_flight_unknown, an entry still in flight is passed over here and gets neither
        // a count nor a final line, because record takes nothing once the books are closed.
        if (state == State::done || (in_flight && !in_flight_unknown)) {
            continue;
        }
        // With in_flight_unknown, the states waiting, in_flight, sent and done end as not started,
        // unknown, unknown and skipped; for the first two, unreached_ may supply an earlier
        // outcome instead.
        const OutcomeKind kind = in_flight ? OutcomeKind::unknown : OutcomeKind::not_started;
        try {
            const MigrationRequest& request = requests_[index];
            const Outcome left{.url = std::string(request.clone_url()),
                               .name = std::string(request.repo_name()),
                               .judgement = {.kind = kind,
                                             .reason = in_flight ? "the run ended while the "
                                                                   "request was in flight"
                                                                 : ""}};
            // One whose migration may have left is unknown, as in any run. Before that, an entry
            // carried over, or one to look up first, keeps its earlier line: this run sent
            // nothing for it, and the next one then looks it up.
            if (state == State::sent) {
                account(index, left);
            } else {
                account_unreached(index, left);
            }
        } catch (const std::bad_alloc&) {
            out_of_memory();
            account(index, memory_ran_out(kind));
        }
    }
    tally_.listed.clear();
    try {
        // The map is ordered by index, so the summary lists entries in the plan's order, not in
        // the order they finished.
        for (const auto& [index, outcome] : listed_) {
            tally_.listed.push_back(outcome);
        }
        // Returns a copy, which can itself run out of memory and so belongs inside the try. The
        // report lines were handed over before this and do not depend on it.
        return tally_;
    } catch (const std::bad_alloc&) {
        out_of_memory();
        return std::nullopt;
    }
}

bool RunLedger::wait_until_reported(std::optional<OutputThread::Clock::time_point> deadline) {
    // Takes no lock, so outcomes can still be recorded during the wait. Without a report there is
    // nothing to wait for, and the answer is true.
    return !report_writer_ || report_writer_->wait_until_idle(deadline);
}

} // namespace core

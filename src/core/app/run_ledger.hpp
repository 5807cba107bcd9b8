// SPDX-License-Identifier: MIT
#pragma once

// RunLedger: what became of every entry of a run, as the workers learn it.

#include "core/app/migration_plan.hpp"
#include "core/gitea/migration_request.hpp"
#include "core/outcome/outcome.hpp"
#include "core/outcome/run_refusal.hpp"
#include "core/report/report_file.hpp"
#include "core/report/run_summary.hpp"
#include "core/run/output_thread.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace core {

// What became of every entry of a run, as the workers learn it: logs each outcome (the one
// place a repository's record is written), reports it, counts the kinds and keeps the first
// entries that went wrong for the summary. Memory per entry is one byte, held from the start,
// so that an outcome is always counted; outcomes are not kept but for those few. Nothing is
// written under the ledger's lock: the log and the report are written by threads of their own,
// in the order the ledger hands them over. Safe from any thread.
class RunLedger {
public:
    // What an entry that the run did not reach stands as, when not as not started: a
    // continuation's earlier line that must outlive a stop. Nothing: not started.
    using Unreached = std::function<std::optional<Outcome>(std::size_t index)>;

    // `plan` (which names every entry) and `report` (may be null) must
    // outlive the ledger. The entries the plan leaves out are recorded at once, as left_out.
    // `stop` is requested on the first outcome that refuses the whole run and when memory runs
    // out. `unreached` (may be empty) is asked for every entry that ends not started (never
    // begun or cut short) or that the books close on in flight before its migration left.
    RunLedger(const MigrationPlan& plan, ReportFile* report, std::stop_source stop,
              Unreached unreached = {});
    RunLedger(const RunLedger&) = delete;
    RunLedger& operator=(const RunLedger&) = delete;
    // Waits until every report line handed over is written.
    ~RunLedger() = default;

    // The entry's request is about to be sent.
    void begin(std::size_t index);
    // The entry's migration is about to leave: with a report that keeps them, its provisional
    // line (unknown, "provisional": true) is in the file when this returns, so that a run
    // killed from now on leaves a line that makes a continuation look the name up first. False
    // when it is not there and the request must not leave: memory ran out (the run is then
    // stopped) or the books are closed. From a yes on, the books closing on the entry in flight
    // make it unknown, whatever `unreached` says of it.
    [[nodiscard]] bool sending(std::size_t index) noexcept;
    // Logs, reports and counts the entry's outcome. On the first that refuses the whole run the
    // stop is requested in the same step, before any other outcome is taken, so that no
    // further entry starts; an unreachable outcome that refuses it after that is not started. An
    // outcome marked out of memory (it has no text) is counted with its kind all the same, and
    // stops the run. Ignored once the ledger is closed.
    void record(std::size_t index, const Outcome& outcome) noexcept;

    // Requests begun and not yet recorded.
    [[nodiscard]] std::size_t in_flight() const;
    // Entries not attempted: not begun, or begun and ended not started (a stop cut short the
    // retries of a request that never reached the server).
    [[nodiscard]] std::size_t not_started() const;
    // The first refusal of the whole run, if a reply said so.
    [[nodiscard]] std::optional<RunRefusal> run_refusal() const;
    // Whether memory ran out while an outcome was made, logged or reported; the run was then
    // stopped.
    [[nodiscard]] bool ran_out_of_memory() const noexcept;

    // Ends the books: reports every entry never begun as not started and, when
    // `in_flight_unknown`, every request still in flight as unknown (the run is ending without
    // waiting for them). Returns the tally for the summary; nothing when the books were
    // already closed, whose summary is the first closer's to write, or when memory does not
    // suffice for a tally. Later outcomes are ignored.
    [[nodiscard]] std::optional<Tally> close(bool in_flight_unknown) noexcept;

    // Waits until the report lines handed over so far are written, or until `deadline`; true
    // when they are.
    bool wait_until_reported(std::optional<OutputThread::Clock::time_point> deadline = {});

private:
    // `sent`: in flight, its migration handed to the transport (sending said yes), so that it
    // may have reached the server whatever the entry stood as before.
    enum class State : std::uint8_t { waiting, in_flight, sent, done };

    // An entry that gave up on a server that cannot be reached after another had stopped the run
    // for it: its retries ended with that stop, so it is not started, with no record of its own.
    // The caller holds the lock.
    void cut_short(std::size_t index) noexcept;
    // Counts, keeps and reports one outcome; the caller holds the lock.
    void account(std::size_t index, const Outcome& outcome) noexcept;
    // Hands the line of the outcome of the entry at `index` to the report's thread; the caller
    // holds the lock.
    void report(std::size_t index, const Outcome& outcome) noexcept;
    // Counts and reports the entry at `index`, which the run leaves not started or in flight:
    // as `unreached` says, else as `left`. The caller holds the lock.
    void account_unreached(std::size_t index, const Outcome& left) noexcept;
    // The terms the entry at `index` was planned with, as its report line says them.
    [[nodiscard]] ReportedTerms terms_of(std::size_t index) const;
    // Memory ran out: no entry starts any more.
    void out_of_memory() noexcept;
    // The migration of the entry at `index`, in flight, may leave now; the caller holds the
    // lock.
    void mark_sent(std::size_t index) noexcept;

    const MigrationPlan& plan_;
    const std::vector<MigrationRequest>& requests_;
    ReportFile* report_;
    std::stop_source stop_;
    Unreached unreached_;
    mutable std::mutex mutex_;
    std::vector<State> states_;
    std::size_t begun_ = 0;
    std::size_t recorded_ = 0;
    // Recorded outcomes of kind not_started.
    std::size_t recorded_not_started_ = 0;
    Tally tally_;
    // The lowest-indexed entries that went wrong, at most SUMMARY_LISTED.
    std::map<std::size_t, Outcome> listed_;
    std::optional<RunRefusal> run_refusal_;
    bool closed_ = false;
    std::atomic<bool> out_of_memory_{false};
    // Last: gone first, after writing what it was handed, while all it uses is still there.
    // Only with a report.
    std::optional<OutputThread> report_writer_;
};

} // namespace core

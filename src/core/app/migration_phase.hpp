// SPDX-License-Identifier: MIT
#pragma once

// MigrationPhase and Reporting: the sending of the run's plan, at most --jobs requests at a time,
// with its progress, its early stop and its signals, up to the summary and the exit status, told
// as --quiet and --check ask.

#include "core/app/continuation.hpp"
#include "core/app/diagnostics.hpp"
#include "core/app/entry_migration.hpp"
#include "core/app/migration_plan.hpp"
#include "core/app/mirror_sync.hpp"
#include "core/app/run_ledger.hpp"
#include "core/gitea/held_listing.hpp"
#include "core/repo_creator.hpp"
#include "core/report/secret_hider.hpp"
#include "core/run/concurrency_gate.hpp"
#include "core/run/output_thread.hpp"
#include "core/run/stop_signals.hpp"
#include "core/run/worker_pool.hpp"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace core {

class ReportFile;

// How much the run tells, and whether its exit status tells what became of the entries.
struct Reporting {
    // --quiet: no progress, no record of an entry that was already there, no summary when every
    // entry ended done; failures, created repositories and warnings stay.
    bool quiet = false;
    // --check: a completed run with an entry that did not end done ends CHECK_FAILED_STATUS.
    bool check = false;
};

// What the command line asks of a run's sending, made once from its options (run_driver).
struct MigrationSettings {
    // At most this many requests at once; under `auto_jobs`, the ceiling of a number in flight
    // that follows the server's load (as many threads start, and the limit admits fewer).
    std::size_t jobs = 1;
    // --jobs auto.
    bool auto_jobs = false;
    // --skip-existing with a name holder known: each name is looked up first and only a free
    // one is sent.
    bool skip_existing = false;
    // Each entry's retries and lookups after sending.
    SettlingTimes settling{};
    Reporting reporting{};
    // --continue: the entries done in an earlier run are carried over and those that may be
    // there are looked up first.
    std::optional<Continuation> continuation{};
    // --sync: each entry that ends already mirrored in this run is synced in its worker.
    std::optional<SyncTerms> sync{};
    // The name holder's repositories, read once, that answer the lookups before sending when
    // there are many; nothing, and each is asked alone.
    std::optional<HeldListing> held{};
};

// Starts the signal watcher and the workers when made; run_to_end() shows progress and closes
// the run. Everything the workers and the signal thread use is a member declared before the
// watcher and the pool, or given and outliving the phase, so it is there until both are joined.
class MigrationPhase {
public:
    // `creator`, `plan`, `report` (may be null, else ready for the first line) and `secrets`
    // must outlive the phase; `settings` say how the plan is sent.
    MigrationPhase(const RepositoryCreator& creator, const MigrationPlan& plan, ReportFile* report,
                   const SecretHider& secrets, MigrationSettings settings);
    MigrationPhase(const MigrationPhase&) = delete;
    MigrationPhase& operator=(const MigrationPhase&) = delete;
    MigrationPhase(MigrationPhase&&) = delete;
    MigrationPhase& operator=(MigrationPhase&&) = delete;
    // Joins the workers, then the signal thread.
    ~MigrationPhase() = default;

    // Reports progress until every request has ended, Gitea refused the run, or a signal stopped
    // it; then writes the summary and returns the exit status. Throws FatalError when the system
    // refused every worker thread: nothing was sent.
    [[nodiscard]] int run_to_end();

private:
    // One worker's job: sends the entry's request (unless --skip-existing finds its name held,
    // or an earlier run saw to it), syncs the mirror it finds already there when --sync asks,
    // and records its outcome.
    void migrate(std::size_t index);
    // The outcome of the entry at `index` when it is not to be sent: it was done in an earlier
    // run, or a lookup before sending finds its name held.
    [[nodiscard]] std::optional<Outcome> not_sent(std::size_t index) const;
    // What the entry at `index` stands as when the run ends without having reached it: its
    // continuation's earlier line, or its earlier kind for one to look up first, so that a stop
    // forgets nothing the earlier report knew; nothing when it had no such line.
    [[nodiscard]] std::optional<Outcome> unreached(std::size_t index) const;
    // The listing that answers the lookups before sending, or null.
    [[nodiscard]] const HeldListing* held_listing() const;
    // Sends `request` and settles it; under --jobs auto, feeds the limiter with how it went.
    Outcome sent(std::size_t index, LeftoverReplacement replacement);
    // Once per run: Gitea would not let the token remove an empty repository a failed
    // migration left, which every later run would meet again.
    void warn_of_leftover_kept_by_gitea(const Outcome& outcome);
    // Once per run, at the first try that finds the server out of reach and is to be sent
    // again: says so on standard error, so that the retries' time is not a silent one.
    void say_retrying(const Outcome& unreachable);
    // Compacts a report this run appended to; a warning when it could not.
    void compact_report();
    // Once the pool has drained: the record of an early stop, when Gitea refused the run.
    void log_early_stop();
    // First signal: start nothing more and let the requests in flight end. Second: end now,
    // counting those still in flight as unknown; whatever the outputs do, within a moment.
    void on_signal(int signal, int count);
    // The status of a run that went through to its end, with the errors that explain it;
    // `unsettled` entries did not end done.
    [[nodiscard]] int final_status(std::size_t unsettled);
    // The summary of `tally` as this run writes it: nothing when --quiet has nothing to say.
    [[nodiscard]] std::string summary_of(const std::optional<Tally>& tally) const noexcept;
    // Queues the summary of the closed books kept in closing_tally_, unless it was queued
    // already; the main thread and a second signal both call it, and the first writes it.
    void write_kept_summary() noexcept;

    const RepositoryCreator& creator_;
    const MigrationPlan& plan_;
    ReportFile* report_;
    const SecretHider& secrets_;
    const MigrationSettings settings_;
    // First: the ledger requests the stop on a refusal of the run, so it is made with it.
    std::stop_source stop_;
    // Standard error, written on a thread of its own like the log and the report: the signal
    // thread must never wait for an output whose reader has stalled.
    OutputThread errors_;
    const StandardError standard_error_{errors_};
    // Set by the first warning that Gitea would not remove a leftover.
    std::atomic_flag warned_of_removal_refused_;
    // Set by the first notice that the server is out of reach and tried again.
    std::atomic_flag warned_of_unreachable_;
    RunLedger ledger_;
    // The tally of the books closed by the main thread, from then until its summary is queued:
    // a second signal while the report's thread is stalled writes it instead.
    std::mutex summary_mutex_;
    std::optional<Tally> closing_tally_;
    // Under --jobs auto: how many may be in flight now.
    std::optional<ConcurrencyGate> gate_;
    StopSignals signals_;
    WorkerPool pool_;
};

} // namespace core

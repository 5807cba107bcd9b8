// SPDX-License-Identifier: MIT
#pragma once

#include "core/outcome.hpp"
#include "core/run_refusal.hpp"
#include "core/run_summary.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace core {

class ReportFile;

// What became of every entry of a run, as the workers learn it: logs each outcome (the one
// place a repository's record is written), writes it to the report, counts the kinds and keeps
// the first entries that went wrong for the summary. Memory per entry is one byte; outcomes are
// not kept but for those few. Safe from any thread.
class RunLedger {
public:
    // `entries` and `report` (may be null) must outlive the ledger. `group_given`: whether a
    // --group was given, which makes "user does not exist" a refusal of the whole run.
    RunLedger(const std::vector<std::string>& entries, ReportFile* report, bool group_given);

    // The entry's request is about to be sent.
    void begin(std::size_t index);
    // Logs and reports the entry's outcome. True when it is the first that refuses the whole
    // run, so that no further entry should start. Ignored once the ledger is closed.
    bool record(std::size_t index, const Outcome& outcome);

    // Requests begun and not yet recorded.
    [[nodiscard]] std::size_t in_flight() const;
    // Entries not begun.
    [[nodiscard]] std::size_t not_started() const;
    // The first refusal of the whole run, if a reply said so.
    [[nodiscard]] std::optional<RunRefusal> refusal() const;

    // Ends the books: reports every entry never begun as not started and, when
    // `in_flight_unknown`, every request still in flight as unknown (the run is ending without
    // waiting for them). Returns the tally for the summary; later outcomes are ignored.
    [[nodiscard]] Tally close(bool in_flight_unknown);

private:
    enum class State : std::uint8_t { waiting, in_flight, done };

    // Counts, keeps and reports one outcome; the caller holds the lock.
    void account(std::size_t index, const Outcome& outcome);

    const std::vector<std::string>& entries_;
    ReportFile* report_;
    bool group_given_;
    mutable std::mutex mutex_;
    std::vector<State> states_;
    std::size_t begun_ = 0;
    std::size_t recorded_ = 0;
    Tally tally_;
    // The lowest-indexed entries that went wrong, at most SUMMARY_LISTED.
    std::map<std::size_t, Outcome> listed_;
    std::optional<RunRefusal> refusal_;
    bool closed_ = false;
};

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/run_ledger.hpp"

#include "core/repo_creator.hpp"
#include "core/report_file.hpp"

namespace core {

// Follows each entry from waiting to in flight to done under one mutex, so that an outcome is
// counted once however many workers report. A worker calls begin() before sending and record()
// with the reply. Both record() and close() pass outcomes through account(), which feeds the
// counts, the report and the short list for the summary. The first close() fixes the tally: a
// later record() is dropped, and a later close() returns the same tally whatever its argument.
RunLedger::RunLedger(const std::vector<std::string>& entries, ReportFile* report, bool group_given)
    : entries_(entries), report_(report), group_given_(group_given),
      states_(entries.size(), State::waiting) {
    tally_.entries = entries.size();
    if (report_ != nullptr) {
        tally_.report_path = report_->path();
    }
}

void RunLedger::begin(std::size_t index) {
    const std::scoped_lock lock(mutex_);
    if (states_.at(index) == State::waiting) {
        states_[index] = State::in_flight;
        ++begun_;
    }
}

bool RunLedger::record(std::size_t index, const Outcome& outcome) {
    const std::scoped_lock lock(mutex_);
    // Refusing an entry that was never begun or is already done keeps recorded_ from passing
    // begun_, so the unsigned subtraction in in_flight() cannot wrap.
    if (closed_ || states_.at(index) != State::in_flight) {
        return false;
    }
    states_[index] = State::done;
    ++recorded_;
    log_outcome(outcome);
    account(index, outcome);
    // Later refusals are still logged and counted above, but only one call returns true and the
    // first reason is kept.
    if (refusal_) {
        return false;
    }
    refusal_ = whole_run_refusal(outcome, group_given_);
    return refusal_.has_value();
}

void RunLedger::account(std::size_t index, const Outcome& outcome) {
    ++tally_.counts.at(static_cast<std::size_t>(outcome.kind));
    if (report_ != nullptr) {
        report_->write(outcome);
    }
    if (outcome.kind == OutcomeKind::created || outcome.kind == OutcomeKind::already_exists) {
        return;
    }
    ++tally_.unsettled;
    // Once the list is full, only an index below its highest gets in, and that highest is then
    // dropped. With room for two and 3 and 7 held, 5 replaces 7, so the order in which replies
    // arrive does not matter.
    if (listed_.size() < SUMMARY_LISTED || index < listed_.rbegin()->first) {
        listed_.emplace(index, outcome);
        if (listed_.size() > SUMMARY_LISTED) {
            listed_.erase(std::prev(listed_.end()));
        }
    }
}

std::size_t RunLedger::in_flight() const {
    const std::scoped_lock lock(mutex_);
    return begun_ - recorded_;
}

std::size_t RunLedger::not_started() const {
    const std::scoped_lock lock(mutex_);
    return entries_.size() - begun_;
}

std::optional<RunRefusal> RunLedger::refusal() const {
    const std::scoped_lock lock(mutex_);
    return refusal_;
}

Tally RunLedger::close(bool in_flight_unknown) {
    const std::scoped_lock lock(mutex_);
    if (!closed_) {
        closed_ = true;
        for (std::size_t index = 0; index < states_.size(); ++index) {
            const State state = states_[index];
            // An entry in flight that is passed over here enters no count, so close(false) belongs
            // after the workers have ended.
            if (state == State::done || (state == State::in_flight && !in_flight_unknown)) {
                continue;
            }
            Outcome outcome{.url = entries_[index],
                            .name = repository_name(entries_[index]),
                            .kind = OutcomeKind::not_started};
            if (state == State::in_flight) {
                outcome.kind = OutcomeKind::unknown;
                outcome.detail = "the run ended while the request was in flight";
            }
            account(index, outcome);
        }
        tally_.listed.clear();
        for (const auto& [index, outcome] : listed_) {
            tally_.listed.push_back(outcome);
        }
        // Read after the loop, which may itself have written to the report.
        if (report_ != nullptr) {
            tally_.report_failure = report_->failure();
        }
    }
    return tally_;
}

} // namespace core

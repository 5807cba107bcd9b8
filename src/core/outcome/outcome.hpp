// SPDX-License-Identifier: MIT
#pragma once

// Outcome: what became of one entry, and the text of the log record that says so. Each step of
// an entry's road fills its own part: the judging code the judgement, the record, the run flags
// and the held interval; --continue the line carried over; --sync the upkeep; -q whether the
// record is left out.

#include "core/outcome/outcome_kind.hpp"
#include "core/outcome/run_refusal.hpp"
#include "core/outcome/settling.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// What the server's reply, or a lookup of the name, says became of an entry.
struct Judgement {
    OutcomeKind kind = OutcomeKind::not_started;
    // The reply's HTTP status; nothing when no reply came (or none was asked for).
    std::optional<long> status{};
    // Why it did not end created, in the server's or libcurl's own words: the `message` member
    // of Gitea's error body (else the body), or the transport error. Raw text, not escaped. The
    // report's `message` field.
    std::string reason{};
    // The repository's full name, as the server gave it (raw text).
    std::string full_name{};
    // How the kind was learnt from a lookup, when it was: the report's `settled` member.
    std::optional<Settling> settled{};
};

// One request --sync made to keep a mirror Gitea already held up to date, as the report tells it.
struct UpkeepStep {
    bool done = false;
    // Why it was not done, in Gitea's or libcurl's words (raw text); empty when it was.
    std::string message{};
};

// What --sync did for an entry already mirrored: the change of its interval, when one was
// asked, then its sync.
struct Upkeep {
    std::optional<UpkeepStep> interval_change{};
    UpkeepStep sync{};
    // What the record says of them, after its own text: "; interval changed to 8h0m0s; sync
    // requested", outside text escaped.
    std::string record_words{};

    // Whether something it asked for was not done.
    [[nodiscard]] bool failed() const noexcept {
        return (interval_change && !interval_change->done) || !sync.done;
    }
};

// What ferolan did about the empty repository a failed migration left under the entry's name.
struct LeftoverCare {
    enum class Action {
        // This run's own request failed after Gitea made the row; the shell it left was removed,
        // so that the next run mirrors the entry once the cause is mended.
        removed,
        // An old shell of the same source was removed and the migration sent again.
        replaced,
        // Left in place, as --keep-leftovers asks.
        kept,
        // Gitea did not remove it (a 403: the token's user does not own it; or no answer).
        not_removed,
    };
    Action action = Action::kept;
    // Why it was not removed: Gitea's words, or libcurl's; empty otherwise.
    std::string message{};
    // The status Gitea answered the removal that did not remove it; nothing otherwise.
    std::optional<long> status{};
    // What the record says of it, after its own text: "; the empty repository it left was
    // removed", outside text escaped.
    std::string record_words{};
};

// The report's `leftover` value of `action`: "removed", "replaced", "kept", "not_removed".
[[nodiscard]] std::string_view leftover_action_name(LeftoverCare::Action action) noexcept;

// The outcome of one entry and the text of its log record.
struct Outcome {
    std::string url{};
    // The repository name derived from the URL.
    std::string name{};
    Judgement judgement{};
    // The text of the entry's log record as the judging code wrote it, exactly; record_text()
    // is the whole record.
    std::string record{};
    // The request was not sent for a fault of this machine (it ran out of open files): it says
    // nothing about the server, and sending it again would not mend it.
    bool local_fault = false;
    // Set when the outcome refuses the whole run, not just this repository: judged with the
    // reply (or with the server that stayed out of reach), so that whoever records the outcome
    // need not know Gitea's rules.
    std::optional<RunRefusal> run_refusal{};
    // The `mirror_interval` Gitea held ("347h0m0s"; empty while it holds none) when a lookup
    // judged the entry already mirrored, so that --sync can tell whether to change it.
    std::optional<std::string> held_interval{};
    // The report line an earlier run wrote for the entry, which ended done then: nothing was sent
    // now, and the line is carried over as it was.
    std::optional<std::string> earlier_line{};
    // What --sync did for it.
    std::optional<Upkeep> upkeep{};
    // What was done about an empty repository a failed migration left under its name.
    std::optional<LeftoverCare> leftover{};
    // -q leaves its record out of the log: its repository was there before the run.
    bool quiet = false;
    // Memory ran out while it was made: it holds no text, not even its URL, only its kind (and
    // status and refusal, when known).
    bool out_of_memory = false;
};

// The kind as the report writes it: "created", "already_exists", … "not_started".
[[nodiscard]] constexpr std::string_view outcome_kind_name(OutcomeKind kind) noexcept {
    return kind_traits(kind).report_name;
}

// The outcome of an entry whose outcome memory did not suffice to make: of `kind`, without text.
[[nodiscard]] Outcome memory_ran_out(OutcomeKind kind) noexcept;

// The whole text of the entry's log record: the judging code's, then what was done about a
// leftover, then what --sync adds.
[[nodiscard]] std::string record_text(const Outcome& outcome);

// Where the log writes the entry's record: nowhere under -q; ERROR when --sync failed at
// something; INFO for one judged without sending (carried over, or its name found held
// before sending: news, not a failure, whatever holds it); else its kind's level.
[[nodiscard]] RecordLevel record_level(const Outcome& outcome) noexcept;

// A new outcome like `outcome` with every text it writes passed through `shown`: its URL, name,
// record, reason, full name, the upkeep's words and messages, the refusal's reason. The line
// carried over is written as it was, so it stays. Throws what `shown` throws.
[[nodiscard]] Outcome with_texts_shown(const Outcome& outcome,
                                       const std::function<std::string(std::string_view)>& shown);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// Outcome: what became of one entry, and the text of the log record that says so.

#include "core/outcome/outcome_kind.hpp"
#include "core/outcome/run_refusal.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace core {

// One request --sync made to keep a mirror Gitea already held up to date, as the report tells it.
struct UpkeepStep {
    bool done = false;
    // Why it was not done, in Gitea's or libcurl's words (raw text); empty when it was.
    std::string message{};
};

// The outcome of one entry and the text of its log record.
struct Outcome {
    std::string url{};
    // The repository name derived from the URL.
    std::string name{};
    OutcomeKind kind = OutcomeKind::not_started;
    // The reply's HTTP status; 0 when there was no reply.
    long status_code = 0;
    // The text of the entry's log record, exactly as it is written.
    std::string record{};
    // Why it did not end created, in the server's or libcurl's own words: the `message` member
    // of Gitea's error body (else the body), or the transport error. Raw text, not escaped. The
    // report's `message` field.
    std::string reason{};
    // The created repository's full name, as the server gave it (raw text).
    std::string full_name{};
    // How a kind was settled after the reply, when it was: the report's `settled` member
    // ("looked_up_after_409"). Absent from the report when empty.
    std::string settled{};
    // The report line an earlier run wrote for the entry, which ended done then: nothing was sent
    // now, and the line is carried over as it was.
    std::string earlier_line{};
    // The level of the record when it is not the kind's own: a lookup before sending that finds
    // the name held is news, not a failure, whatever holds it.
    std::optional<RecordLevel> record_level{};
    // The request was not sent for a fault of this machine (it ran out of open files): it says
    // nothing about the server, and sending it again would not mend it.
    bool local_fault = false;
    // Set when the reply refuses the whole run, not just this repository: judged with the
    // reply, so that whoever records the outcome need not know Gitea's rules.
    std::optional<RunRefusal> run_refusal{};
    // The `mirror_interval` Gitea held ("347h0m0s"; empty while it holds none) when a lookup
    // judged the entry already mirrored, so that --sync can tell whether to change it.
    std::string held_interval{};
    // --sync, for an entry already mirrored: the change of its interval, when one was asked,
    // then its sync.
    std::optional<UpkeepStep> interval_change{};
    std::optional<UpkeepStep> sync{};
};

// The kind as the report writes it: "created", "already_exists", … "not_started".
[[nodiscard]] constexpr std::string_view outcome_kind_name(OutcomeKind kind) noexcept {
    return kind_traits(kind).report_name;
}

} // namespace core

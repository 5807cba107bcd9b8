// SPDX-License-Identifier: MIT
#include "core/run/run_summary.hpp"

#include "core/util/text.hpp"

#include <fmt/format.h>

namespace core {
namespace {

// The kind as the summary says it of one entry.
std::string_view kind_words(OutcomeKind kind) {
    switch (kind) {
    case OutcomeKind::created:
        return "created";
    case OutcomeKind::already_exists:
        return "already existed";
    case OutcomeKind::refused:
        return "refused";
    case OutcomeKind::server_error:
        return "server error";
    case OutcomeKind::unreachable:
        return "unreachable";
    case OutcomeKind::unknown:
        return "unknown outcome";
    case OutcomeKind::not_started:
        return "not started";
    }
    // Reached only by a value outside the enumerators, which the switch lets through; without this
    // return the function would run off its end, which is undefined behaviour.
    return "unknown outcome";
}

// One entry that did not end created or already existing: what, which, and why.
std::string listed_line(const Outcome& outcome, const SecretHider& secrets) {
    const std::string status =
        outcome.status_code != 0 ? fmt::format(" ({})", outcome.status_code) : std::string();
    // Secrets are hidden before escaping, because escaping may change the very characters a secret
    // is matched by.
    const std::string url = escape_control_characters(secrets.hide(hide_url_password(outcome.url)));
    if (outcome.kind == OutcomeKind::not_started) {
        return fmt::format("  {}{} {}\n", kind_words(outcome.kind), status, url);
    }
    // Hidden while the text is still whole: cut at the newline first, a secret that spans it would
    // leave its first half unmatched. Only the first line is kept, so "a\nb" gives "a"; with no
    // newline, find returns npos and substr keeps everything.
    const std::string detail = secrets.hide(outcome.reason);
    return fmt::format(
        "  {}{} {}: {}\n", kind_words(outcome.kind), status, url,
        escape_control_characters(std::string_view(detail).substr(0, detail.find('\n'))));
}

} // namespace

std::string format_summary(const Tally& tally, const SecretHider& secrets) {
    // An empty run has 0 created of 0 entries, so without the first test it would read as "all 0
    // entries were created".
    if (tally.entries > 0 && tally.count(OutcomeKind::created) == tally.entries) {
        return tally.entries == 1
                   ? "Summary: 1 entry was created\n"
                   : fmt::format("Summary: all {} entries were created\n", tally.entries);
    }
    std::string text = fmt::format(
        "Summary: {} {}: {} created, {} already existed, {} refused, {} server error, {} "
        "unreachable, {} unknown outcome, {} not started\n",
        tally.entries, tally.entries == 1 ? "entry" : "entries", tally.count(OutcomeKind::created),
        tally.count(OutcomeKind::already_exists), tally.count(OutcomeKind::refused),
        tally.count(OutcomeKind::server_error), tally.count(OutcomeKind::unreachable),
        tally.count(OutcomeKind::unknown), tally.count(OutcomeKind::not_started));
    if (tally.unsettled == 0) {
        return text;
    }
    text += "Not created:\n";
    for (const Outcome& outcome : tally.listed) {
        text += listed_line(outcome, secrets);
    }
    // The list may hold fewer entries than went unsettled: 25 unsettled with 20 listed gives 5
    // more. The strict test also keeps the unsigned subtraction from wrapping.
    if (tally.unsettled > tally.listed.size()) {
        const std::size_t more = tally.unsettled - tally.listed.size();
        // Tested first, as both branches below dereference the path.
        if (!tally.report_path) {
            text += fmt::format("  … and {} more: --report FILE lists every entry\n", more);
        } else if (tally.report_failure.empty()) {
            text += fmt::format("  … and {} more: see {}\n", more, *tally.report_path);
        } else {
            // The reason goes along with the path, so that nobody takes the report for a full
            // list.
            text += fmt::format("  … and {} more; {} is incomplete: {}\n", more, *tally.report_path,
                                tally.report_failure);
        }
    }
    return text;
}

} // namespace core

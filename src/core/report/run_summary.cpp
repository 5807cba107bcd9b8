// SPDX-License-Identifier: MIT
#include "core/report/run_summary.hpp"

#include "core/util/text.hpp"

#include <fmt/format.h>

namespace core {
namespace {

// "N created, N already existed, … N not started", kind by kind in the table's order.
std::string kind_counts(const Tally& tally) {
    std::string text;
    for (const KindTraits& traits : OUTCOME_KINDS) {
        if (!traits.counted_when_none && tally.count(traits.kind) == 0) {
            continue;
        }
        if (!text.empty()) {
            text += ", ";
        }
        text += fmt::format("{} {}", tally.count(traits.kind), traits.summary_words);
    }
    return text;
}

// One entry whose kind is not done: what, which, and why.
std::string listed_line(const Outcome& outcome, const SecretHider& secrets) {
    const Judgement& judged = outcome.judgement;
    const std::string status = judged.status ? fmt::format(" ({})", *judged.status) : std::string();
    const std::string url = secrets.shown_url(outcome.url);
    const std::string_view words = kind_traits(judged.kind).summary_words;
    const std::string hidden = secrets.hide(judged.reason);
    // The reason's first line that says something, wherever a page's "\r\n" ends it.
    const std::string_view trimmed = trim_http_blanks(hidden);
    const std::string_view reason = trim_http_blanks(trimmed.substr(0, trimmed.find('\n')));
    // A kind with no reason (not started, being migrated) ends at its address, not at a colon.
    if (judged.kind == OutcomeKind::not_started || reason.empty()) {
        return fmt::format("  {}{} {}\n", words, status, url);
    }
    return fmt::format("  {}{} {}: {}\n", words, status, url, escape_control_characters(reason));
}

} // namespace

std::string format_summary(const Tally& tally, const SecretHider& secrets) {
    if (tally.entries > 0 && tally.count(OutcomeKind::created) == tally.entries) {
        return tally.entries == 1
                   ? "Summary: 1 entry was created\n"
                   : fmt::format("Summary: all {} entries were created\n", tally.entries);
    }
    std::string text = fmt::format("Summary: {} {}: {}\n", tally.entries,
                                   tally.entries == 1 ? "entry" : "entries", kind_counts(tally));
    if (tally.unsettled == 0) {
        return text;
    }
    text += "Not created:\n";
    for (const Outcome& outcome : tally.listed) {
        text += listed_line(outcome, secrets);
    }
    if (tally.unsettled > tally.listed.size()) {
        const std::size_t more = tally.unsettled - tally.listed.size();
        if (!tally.report_path) {
            text += fmt::format("  … and {} more: --report FILE lists every entry\n", more);
        } else if (!tally.report_failure) {
            text += fmt::format("  … and {} more: see {}\n", more, *tally.report_path);
        } else {
            text += fmt::format("  … and {} more; {} is incomplete: {}\n", more, *tally.report_path,
                                tally.report_failure->message);
        }
    }
    return text;
}

} // namespace core

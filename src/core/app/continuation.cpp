// SPDX-License-Identifier: MIT
#include "core/app/continuation.hpp"

#include "core/app/name_lookups.hpp"
#include "core/gitea/held_name.hpp"
#include "core/report/report_file.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace core {
namespace {

// How a refusal names whom a report is for.
std::string whom(const ReportedRun& run) {
    return fmt::format("{} at {}",
                       run.owner ? escape_control_characters(*run.owner) : "(the token's user)",
                       escape_control_characters(run.server));
}

// Whether a report line naming `written_for` may be this run's (`run`).
bool names_this_run(const ReportedRun& written_for, const ReportedRun& run) {
    // Owners conflict only when both are known; one missing on either side contradicts nothing.
    const bool other_owner =
        written_for.owner && run.owner && !equal_ignoring_case(*written_for.owner, *run.owner);
    // Only the report's server is normalised here, so run.server must already have the form
    // reported_server() gives. Unlike owners, servers are compared with case.
    return reported_server(written_for.server) == run.server && !other_owner;
}

// An entry whose earlier request may have created its repository: not sent again blindly.
Outcome cannot_tell(const MigrationRequest& request, OutcomeKind earlier, std::string_view why) {
    std::string reason = fmt::format("an earlier run ended {} and {}; not sent again",
                                     outcome_kind_name(earlier), why);
    std::string record =
        fmt::format("Not sending {} again: {}", shown_url(request.clone_url()), reason);
    // Keeps the earlier kind, so the doubt carries into this run's outcome instead of turning into
    // a new failure.
    return Outcome{.url = std::string(request.clone_url()),
                   .name = std::string(request.repo_name()),
                   .judgement = {.kind = earlier, .reason = std::move(reason)},
                   .record = std::move(record)};
}

} // namespace

Continuation plan_continuation(MigrationPlan& plan, EarlierReport& report,
                               const SecretHider& secrets) {
    Continuation continuation;
    // Default entries say send, so a request without an earlier line needs no more work.
    continuation.entries.resize(plan.requests.size());
    for (std::size_t index = 0; index < plan.requests.size(); ++index) {
        MigrationRequest& request = plan.requests[index];
        // The report was written with secrets hidden, so the plan's URL and name must be hidden
        // the same way to match. Taking the line out keeps a second identical request from using
        // it again.
        std::optional<EarlierReport::Entry> earlier = report.take(
            reported_url(secrets, request.clone_url()), secrets.hide(request.repo_name()));
        if (!earlier) {
            continue;
        }
        // A mirror made private is not sent again as a public one.
        request.private_mirror = request.private_mirror || earlier->private_mirror;
        ContinuedEntry& entry = continuation.entries[index];
        entry.earlier = earlier->kind;
        // Done for an owner unknown then, it may not be among this run's owner's repositories.
        const bool owner_known = request.name_holder().has_value();
        // A done line without an owner is trusted only while this run knows no holder either. Once
        // a holder is known this is false, and the done test in the next branch sends the entry to
        // the lookup instead.
        const bool done_here =
            kind_traits(earlier->kind).done && !(earlier->owner_unknown && owner_known);
        if (done_here) {
            entry.step = ContinuedEntry::Step::carry_over;
            // Hidden again with this run's secrets, because carried_over() passes the line on into
            // the outcome.
            entry.line = secrets.hide(earlier->line);
        } else if (kind_traits(earlier->kind).done || earlier->kind == OutcomeKind::unknown ||
                   earlier->kind == OutcomeKind::being_migrated || earlier->proxy_answered) {
            // The remaining kinds keep the default step and are sent, unless a proxy answered: the
            // request may then have gone on behind it.
            entry.step = ContinuedEntry::Step::look_up_first;
        }
    }
    return continuation;
}

std::string reported_server(std::string_view git_url) {
    std::string_view rest = git_url;
    std::string server;
    if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        server = rest.substr(0, scheme + 3);
        rest.remove_prefix(scheme + 3);
    }
    // Bounds the search for credentials, so an @ in the path or query is not taken for their end.
    // Without any delimiter the whole rest is the authority.
    const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    // The last @ counts, so a password that itself contains one is removed whole.
    if (const std::size_t at = rest.substr(0, authority_end).rfind('@');
        at != std::string_view::npos) {
        rest.remove_prefix(at + 1);
    }
    while (rest.ends_with('/')) {
        rest.remove_suffix(1);
    }
    server += rest;
    return server;
}

Result<void> check_own_report(const std::string& path, const EarlierReport& report,
                              const ReportedRun& run) {
    return check_own_report(path, report, std::vector<ReportedRun>{run});
}

Result<void> check_own_report(const std::string& path, const EarlierReport& report,
                              const std::vector<ReportedRun>& runs) {
    // Each line must fit at least one of the runs, and the first that fits none is named in the
    // refusal. An empty report passes.
    for (const ReportedRun& written_for : report.runs()) {
        if (std::none_of(runs.begin(), runs.end(), [&](const ReportedRun& run) {
                return names_this_run(written_for, run);
            })) {
            std::vector<std::string> whose;
            whose.reserve(runs.size());
            for (const ReportedRun& run : runs) {
                whose.push_back(whom(run));
            }
            return Error{fmt::format("{} was written for {}, not for {}; nothing was sent", path,
                                     whom(written_for), fmt::join(whose, " or "))};
        }
    }
    return {};
}

// Meant for entries whose step is carry_over, since only they have their line filled in.
Outcome carried_over(const MigrationRequest& request, const ContinuedEntry& entry) {
    return Outcome{.url = std::string(request.clone_url()),
                   .name = std::string(request.repo_name()),
                   .judgement = {.kind = entry.earlier},
                   .record = fmt::format("Skipping {}: done in an earlier run ({})",
                                         shown_url(request.clone_url()),
                                         outcome_kind_name(entry.earlier)),
                   .earlier_line = entry.line};
}

// An empty result means send it; any outcome means it must not be sent. The try block covers the
// whole body because formatting can throw, and an exception leaving a noexcept function would end
// the program.
std::optional<Outcome> held_before_sending_again(const RepositoryCreator& creator,
                                                 const MigrationRequest& request,
                                                 OutcomeKind earlier, const HeldListing* listing,
                                                 const std::stop_token& stop) noexcept {
    try {
        const auto holder = request.name_holder();
        if (!holder) {
            return cannot_tell(request, earlier, "no name holder is known to look its name up");
        }
        const HeldLookup lookup =
            look_up_held_name(creator, listing, *holder, request.repo_name(), {.stop = stop});
        // The only answer that lets the request go out again.
        if (lookup.answer == HeldLookup::Answer::not_held) {
            return std::nullopt;
        }
        // A lookup that yields no judgement falls through to cannot_tell(), so doubt leads to not
        // sending rather than to a possible duplicate.
        if (std::optional<Outcome> held = judge_held_name(request, lookup)) {
            return held;
        }
        return cannot_tell(request, earlier, "looking its name up could not tell what holds it");
    } catch (...) {
        // Memory ran out: an outcome without text, which the ledger counts by its kind.
        return memory_ran_out(earlier);
    }
}

} // namespace core

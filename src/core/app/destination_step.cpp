// SPDX-License-Identifier: MIT
#include "core/app/destination_step.hpp"

#include "core/app/diagnostics.hpp"
#include "core/cli/group_template.hpp"
#include "core/util/fatal_error.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace core {
namespace {

using Verdict = DestinationCheck::Verdict;

// The line the run says of `check`, before its secrets are hidden.
std::optional<std::string> line_of(const DestinationCheck& check, const Options& options,
                                   const SecretHider& secrets) {
    const std::string server = secrets.shown_url(options.giturl);
    switch (check.verdict) {
    case Verdict::ready:
        return std::nullopt;
    case Verdict::skipped:
        return fmt::format("the token and the owner were not checked first: {}; going on",
                           check.detail);
    case Verdict::token_refused:
        return fmt::format("Gitea at {} refused the token ({}); check -t/GITEA_TOKEN and that the "
                           "token has the write:repository scope",
                           server, check.detail);
    case Verdict::owner_missing:
        // With a placeholder in -g the option names no single owner, so the missing ones are
        // listed; otherwise the value of -g is itself the missing owner.
        if (holds_owner_placeholder(options.group.value_or(""))) {
            return fmt::format(
                "Gitea at {} has no user or organisation named {} (check -g, or give "
                "--create-owners)",
                server, secrets.shown(fmt::format("{}", fmt::join(check.missing, ", "))));
        }
        return fmt::format("Gitea at {} has no user or organisation named {} (check -g)", server,
                           secrets.shown(options.group.value_or("")));
    case Verdict::unreachable:
        return fmt::format("the Gitea server at {} cannot be reached: {}", server, check.detail);
    }
    // Reached only by a value outside the enumerators, as each case above returns.
    return std::nullopt;
}

} // namespace

std::chrono::milliseconds unreachable_retry_time(const Options& options) {
    // The explicit template argument converts both durations to milliseconds, so they can be
    // compared whatever their own units are.
    return std::min<std::chrono::milliseconds>(UNREACHABLE_RETRY_TIME, options.wait);
}

std::string retrying_notice(std::string_view server, std::string_view reason,
                            std::chrono::milliseconds retry_time) {
    // Rounded up, so 1500 ms reads as 2 s and a time under one second does not read as 0 s.
    return fmt::format("cannot reach {}: {}; trying again for up to {} s", server, reason,
                       std::chrono::ceil<std::chrono::seconds>(retry_time).count());
}

DestinationFindings check_destination_first(const RepositoryCreator& creator,
                                            const Options& options, const SecretHider& secrets,
                                            std::chrono::milliseconds retry_time,
                                            const std::vector<std::string>& owners) {
    // The requests, the pauses and the notice are passed in as functions, so check_destination()
    // depends neither on the HTTP client nor on standard error. The notice is hidden as a whole,
    // because the reason may quote text that holds a secret.
    DestinationCheck check = check_destination(
        [&](const std::string& route) { return creator.get(route); }, owners,
        {.time = retry_time,
         .pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
         .retrying =
             [&](const std::string& reason) {
                 StandardError().notice(secrets.hide(
                     retrying_notice(secrets.shown_url(options.giturl), reason, retry_time)));
             }});
    // Comes before line_of(), which then has nothing to say. The list of missing owners is kept
    // and handed on below, since the later creation needs it.
    if (check.verdict == Verdict::owner_missing && options.create_owners) {
        check.verdict = Verdict::ready;
    }
    std::optional<std::string> said = line_of(check, options, secrets);
    // The finished line is hidden in one go, its detail included. The missing owners are moved out
    // only now, after line_of() has read them.
    return {.verdict = check.verdict,
            .token_login = check.token_login,
            .said = said ? std::optional(secrets.hide(*said)) : std::nullopt,
            .owners = owners,
            .missing_owners = std::move(check.missing)};
}

// Every verdict but ready comes with a line in said, so the empty fallbacks only guard against
// findings built elsewhere.
void act_on_destination(const DestinationFindings& findings) {
    switch (findings.verdict) {
    case Verdict::ready:
        return;
    case Verdict::skipped:
        // A check that could not be made is no refusal, so the run warns and goes on.
        StandardError().warning(findings.said.value_or(""));
        return;
    case Verdict::token_refused:
    case Verdict::owner_missing:
        throw FatalError(findings.said.value_or(""));
    case Verdict::unreachable:
        // The suffix is added here and not in line_of(), so findings that are merely shown do not
        // carry it.
        throw FatalError(fmt::format("{}; nothing was sent", findings.said.value_or("")));
    }
}

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// Continuation: what a run that continues from an earlier report (--continue) does with each
// entry of its plan, and the checks that the report is the run's own.

#include "core/app/migration_plan.hpp"
#include "core/gitea/held_listing.hpp"
#include "core/outcome/outcome.hpp"
#include "core/repo_creator.hpp"
#include "core/report/earlier_report.hpp"
#include "core/report/secret_hider.hpp"
#include "core/util/result.hpp"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// What a continuing run does with one entry.
struct ContinuedEntry {
    enum class Step : std::uint8_t {
        // No line, or one that did not end done: sent with this run's terms.
        send,
        // Its line says the repository may be there (unknown, being migrated): its name is looked
        // up first, and it is sent only when Gitea holds nothing under it.
        look_up_first,
        // Done in the earlier run: not sent, its line carried over.
        carry_over,
    };
    Step step = Step::send;
    OutcomeKind earlier = OutcomeKind::not_started;
    // The earlier line, for an entry carried over.
    std::string line{};
};

// One ContinuedEntry per request of the plan, in its order.
struct Continuation {
    std::vector<ContinuedEntry> entries;
};

// What `plan`'s entries become when continuing from `report`, each matched to its line by its URL
// and name as a report line writes them (`secrets` hidden, in the lines carried over too); the
// matched lines are taken out of `report`. A request whose line says private is made private;
// a done line that names no owner, when the plan knows one, is looked up first, not carried over.
[[nodiscard]] Continuation plan_continuation(MigrationPlan& plan, EarlierReport& report,
                                             const SecretHider& secrets);

// The server as a report line names it: `git_url` without credentials or a trailing slash.
[[nodiscard]] std::string reported_server(std::string_view git_url);

// Whether the report at `path` is this run's (`run`), or why not: one of its lines was written for
// another server, or for another owner when both are known (compared ignoring case, as Gitea
// does); the refusal escapes what the report says. A line that does not say whom it was written
// for is taken as the run's.
[[nodiscard]] Result<void> check_own_report(const std::string& path, const EarlierReport& report,
                                            const ReportedRun& run);

// The same for a run of several owners, one ReportedRun each (one server): a line written for
// any of them is the run's.
[[nodiscard]] Result<void> check_own_report(const std::string& path, const EarlierReport& report,
                                            const std::vector<ReportedRun>& runs);

// The outcome of an entry carried over: its earlier kind and line, and an INFO record that says
// so.
[[nodiscard]] Outcome carried_over(const MigrationRequest& request, const ContinuedEntry& entry);

// For an entry to look up first: the outcome when it is not to be sent (Gitea holds its name,
// or the lookup cannot tell and the earlier request may have created it); nothing when Gitea
// holds nothing under the name. Never throws: when memory runs out, it is not sent. Answered
// from `listing` when given and it lists the name holder; `stop` ends a lookup of the server at
// once (it cannot tell then).
[[nodiscard]] std::optional<Outcome>
held_before_sending_again(const RepositoryCreator& creator, const MigrationRequest& request,
                          OutcomeKind earlier, const HeldListing* listing = nullptr,
                          const std::stop_token& stop = {}) noexcept;

} // namespace core

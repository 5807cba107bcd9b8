// SPDX-License-Identifier: MIT
#pragma once

// DryRun and describe_plan: what --dry-run shows of the run's plan and of what Gitea holds
// under its names, and the problems worth knowing before anything is sent.

#include "core/app/continuation.hpp"
#include "core/app/migration_plan.hpp"
#include "core/app/name_lookups.hpp"
#include "core/gitea/held_repository.hpp"
#include "core/report/secret_hider.hpp"
#include "core/util/result.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// What a dry run shows.
struct DryRun {
    // One line per mirror that would be requested, in list order.
    std::string plan;
    // One line per problem worth knowing before sending: names Gitea refuses, names two
    // entries share (only the first can be created), entries that are not valid UTF-8; and
    // why the destination was not checked, when it was not.
    std::string warnings;
};

// What Gitea was found to hold under the plan's names: one lookup per request, in the plan's
// order, or why the destination was not checked.
using Destination = Result<std::vector<HeldLookup>>;

// The same as the dry run keeps it (look_up_destination), one finding per request.
using NameFindings = Result<std::vector<DestinationFinding>>;

// The dry run of `plan`: the repository each request would become, under its owner or the
// token's own user, private or public, and its interval; `secrets` hidden.
[[nodiscard]] DryRun describe_plan(const MigrationPlan& plan, const SecretHider& secrets);

// The same, each line followed by what `destination` found (": would be created", ": already
// mirrored", ": being migrated", ": name taken by …", ": would be refused", ": not checked");
// when the destination was not checked, the plan alone and one warning that says why. With
// `continuation`, an entry done in an earlier run ends ": done in an earlier run"; with `sync`
// (--sync), an entry already mirrored ends ": already mirrored, would be synced".
[[nodiscard]] DryRun describe_plan(const MigrationPlan& plan, const SecretHider& secrets,
                                   const Destination& destination,
                                   const Continuation* continuation = nullptr, bool sync = false);

// The same from `findings`, each line of the plan handed to `show` as it is made, so that the
// plan of a long list is never held whole; returns the warnings.
[[nodiscard]] std::string show_plan(const MigrationPlan& plan, const SecretHider& secrets,
                                    const NameFindings& findings, const Continuation* continuation,
                                    bool sync, const std::function<void(std::string_view)>& show);

} // namespace core

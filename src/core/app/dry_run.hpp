// SPDX-License-Identifier: MIT
#pragma once

// DryRun and describe_plan: what --dry-run shows of the run's plan, and the problems worth
// knowing before anything is sent.

#include "core/app/migration_plan.hpp"
#include "core/run/secret_hider.hpp"

#include <string>

namespace core {

// What a dry run shows.
struct DryRun {
    // One line per mirror that would be requested, in list order.
    std::string plan;
    // One line per problem worth knowing before sending: names Gitea refuses, names two
    // entries share (only the first can be created), entries that are not valid UTF-8.
    std::string warnings;
};

// The dry run of `plan`: the repository each request would become, under its owner or the
// token's own user, private or public, and its interval; `secrets` hidden.
[[nodiscard]] DryRun describe_plan(const MigrationPlan& plan, const SecretHider& secrets);

} // namespace core

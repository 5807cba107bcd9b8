// SPDX-License-Identifier: MIT
#pragma once

#include "core/input/mirror_list.hpp"
#include "core/run/secret_hider.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Why Gitea would refuse `name` as a repository's name, or nothing: it must be 1 to 100 ASCII
// letters, digits, '-', '_' or '.', not ".", ".." or "-", and not end in ".git", ".wiki",
// ".rss" or ".atom" (in any case).
[[nodiscard]] std::optional<std::string> gitea_name_problem(std::string_view name);

// What a dry run shows.
struct DryRun {
    // One line per mirror that would be requested, in list order.
    std::string plan;
    // One line per problem worth knowing before sending: names Gitea refuses, names two
    // entries share (only the first can be created), entries that are not valid UTF-8.
    std::string warnings;
};

// The dry run of `entries` (the distinct mirror list): the repository each would become,
// under `group` or the token's own user, private or public (as its origin and `private_run`
// say), and the interval `draw_interval` draws for it; `secrets` hidden.
[[nodiscard]] DryRun plan_dry_run(const MirrorList& entries,
                                  const std::optional<std::string>& group, bool private_run,
                                  const std::function<int()>& draw_interval,
                                  const SecretHider& secrets);

} // namespace core

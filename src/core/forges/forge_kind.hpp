// SPDX-License-Identifier: MIT
#pragma once

// ForgeKind: the kinds of forge repositories are discovered on, their names, and the hosts
// whose kind is known without asking them.

#include <optional>
#include <string_view>

namespace core {

enum class ForgeKind {
    github,
    github_enterprise,
    gitlab,
    gitea,
    forgejo,
};

// As the user reads it: "GitHub", "GitHub Enterprise", "GitLab", "Gitea", "Forgejo".
[[nodiscard]] std::string_view forge_name(ForgeKind kind);

// The kind of the public forges run at `host` (lower case): github.com, gitlab.com,
// codeberg.org (Forgejo), gitea.com; nothing for any other host.
[[nodiscard]] std::optional<ForgeKind> known_forge(std::string_view host);

} // namespace core

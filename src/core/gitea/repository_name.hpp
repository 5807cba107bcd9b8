// SPDX-License-Identifier: MIT
#pragma once

// repository_name and gitea_name_problem: the name Gitea is asked to give a mirror, and why it
// would refuse one.

#include <optional>
#include <string>
#include <string_view>

namespace core {

// The repository name Gitea is asked to create for a clone URL: the text after the last "/",
// with every ".git" removed in one left-to-right pass.
[[nodiscard]] std::string repository_name(std::string_view url);

// Why Gitea would refuse `name` as a repository's name, or nothing: it must be 1 to 100 ASCII
// letters, digits, '-', '_' or '.', not ".", ".." or "-", without ".." inside (refused since
// Gitea 1.24), and not end in ".git", ".wiki", ".rss" or ".atom" (in any case).
[[nodiscard]] std::optional<std::string> gitea_name_problem(std::string_view name);

// `name` as Gitea compares names, ignoring ASCII case.
[[nodiscard]] std::string compared_name(std::string_view name);

} // namespace core

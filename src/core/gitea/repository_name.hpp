// SPDX-License-Identifier: MIT
#pragma once

// repository_name and check_gitea_name: the name Gitea is asked to give a mirror, and why it
// would refuse one.

#include "core/util/result.hpp"

#include <string>
#include <string_view>

namespace core {

// The repository name Gitea is asked to create for a clone URL: the text after the last "/",
// with every ".git" removed in one left-to-right pass.
[[nodiscard]] std::string repository_name(std::string_view url);

// Whether Gitea takes `name` as a repository's name, or why it would refuse it: 1 to 100 ASCII
// letters, digits, '-', '_' or '.', not ".", ".." or "-", without ".." inside (refused
// since Gitea 1.24), and not end in ".git", ".wiki", ".rss" or ".atom" (in any case).
[[nodiscard]] Result<void> check_gitea_name(std::string_view name);

// `name` as Gitea compares names, ignoring ASCII case.
[[nodiscard]] std::string compared_name(std::string_view name);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// check_owner_name: whether Gitea takes a name as a user's or an organisation's, so that an owner
// a -g template makes is refused before anything is sent rather than by a migration.

#include "core/util/result.hpp"

#include <cstddef>
#include <string_view>

namespace core {

// The longest owner name Gitea takes (its organisation form binds MaxSize(40)).
inline constexpr std::size_t MAX_OWNER_NAME = 40;

// Whether Gitea takes `name` as an owner's, or why not, after Gitea's `[UserName]` rule: 1 to
// MAX_OWNER_NAME ASCII letters, digits, '-', '_' and '.', beginning with a letter or digit, no
// two of '-', '_', '.' in a row and none at the end; not a name Gitea reserves (its routes:
// "admin", "api", "explore", "org", "repo", "user", …, in any case), nor one ending in ".git",
// ".wiki", ".rss" or ".atom".
[[nodiscard]] Result<void> check_owner_name(std::string_view name);

} // namespace core

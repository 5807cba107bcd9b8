// SPDX-License-Identifier: MIT
#pragma once

// The -g value as a template: `{owner}` stands for the account each discovered repository was
// found under, so that one run mirrors every account into an owner of its own.

#include "core/util/result.hpp"

#include <string>
#include <string_view>

namespace core {

// The one placeholder -g may hold.
inline constexpr std::string_view OWNER_PLACEHOLDER = "{owner}";

// Fails, naming the first stray brace or unknown `{…}`, when `group` holds a brace that is not
// part of OWNER_PLACEHOLDER: no owner name holds a brace, so it can only be a mistake.
[[nodiscard]] Result<void> check_group_template(std::string_view group);

// Whether `group` holds OWNER_PLACEHOLDER: its repositories then go to one owner per account.
[[nodiscard]] bool holds_owner_placeholder(std::string_view group) noexcept;

// `group` with every OWNER_PLACEHOLDER replaced by `account` ("acme/tools"), each `/` of the
// account (a subgroup's path) written as `-`; nothing else is changed, and the name is checked
// apart (check_owner_name).
[[nodiscard]] std::string fill_group(std::string_view group, std::string_view account);

} // namespace core

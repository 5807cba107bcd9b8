// SPDX-License-Identifier: MIT
#pragma once

// whole_run_refusal: which of Gitea's replies refuse the whole run rather than one repository.

#include "core/run/outcome.hpp"
#include "core/run/run_refusal.hpp"

#include <optional>

namespace core {

// The refusal `outcome` means for the whole run, if it means one: 401, 403, and 422 saying the
// user or organisation named as the owner does not exist (`owner_given`).
[[nodiscard]] std::optional<RunRefusal> whole_run_refusal(const Outcome& outcome, bool owner_given);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// whole_run_refusal: which of Gitea's replies refuse the whole run rather than one repository,
// and unreachable_server_refusal, the stop of a run whose server cannot be reached.

#include "core/outcome/outcome.hpp"
#include "core/outcome/run_refusal.hpp"

#include <optional>
#include <string>

namespace core {

// The refusal a reply judged as `judged` means for the whole run, if it means one: 401, 403, 422
// saying the user or organisation named as the owner does not exist (`owner_given`), and a 500
// saying the run's own --mirror-interval (`interval_given`) is below the server's minimum, which
// every further migration would meet only after cloning in full.
[[nodiscard]] std::optional<RunRefusal> whole_run_refusal(const Judgement& judged, bool owner_given,
                                                          bool interval_given = false);

// The refusal of a run whose server at `git_url` could not be reached, `unreachable` (an
// unreachable outcome) telling libcurl's last words.
[[nodiscard]] RunRefusal unreachable_server_refusal(const Outcome& unreachable,
                                                    const std::string& git_url);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/process_runner.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

// The Gitea token runs pass with -t. Distinctive, so that no other text of a run's output can
// contain it by chance.
inline constexpr std::string_view TOKEN = "gitea-Q7vK2mX9pR4sT1";

// Longer than any run of the program takes, even under the sanitizers, and shorter than the
// CTest limit of the areas that run it, so a hang fails the test with the run's output.
inline constexpr std::chrono::milliseconds RUN_TIME_LIMIT = std::chrono::seconds(120);

// Absolute path of the built program.
[[nodiscard]] std::string ferolan();

// The progress round of the runs tests make, in milliseconds: short, so that a run ends soon
// after its last request rather than a 5 s round later.
inline constexpr std::string_view TEST_PROGRESS_ROUND_MS = "50";

// How tests run the program: in `cwd` (so list files are named relatively; empty keeps the
// test's own), under C.UTF-8 (list files are decoded in the locale's character set, and
// messages stay untranslated), with no proxy from the caller's environment (a proxy would take
// the loopback requests elsewhere) and none of the variables the program reads (tokens,
// NO_COLOR), a progress round of TEST_PROGRESS_ROUND_MS, killed after `timeout`.
[[nodiscard]] RunOptions run_options(const std::filesystem::path& cwd = {},
                                     std::chrono::milliseconds timeout = RUN_TIME_LIMIT);

// `options` with the program's own progress round (5 s), for the tests that watch the rounds.
[[nodiscard]] RunOptions with_program_progress_round(RunOptions options);

} // namespace testsupport

// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/unique_fd.hpp"

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace robustness {

// True in ASan/UBSan and TSan builds, where the program runs several times slower and big
// runs are scaled down.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool SANITIZED = true;
#else
inline constexpr bool SANITIZED = false;
#endif

// The run-time limit of runs through thousands of repositories or a million lines, which take
// minutes under the sanitizers.
inline constexpr std::chrono::milliseconds LONG_RUN = std::chrono::minutes(4);

// How many of `records` have each message, for "exactly one line per repository" checks.
[[nodiscard]] std::map<std::string, std::size_t>
count_messages(const std::vector<testsupport::LogRecord>& records);

// The most requests the program had in flight at once, from requests the server held for at
// least `held` each (slow-MS names) before answering. FakeGitea::max_in_flight() counts a
// request until it has stamped its reply, which it does after writing it; by then the program
// may have read the reply and sent the next request, so that count can exceed the program's
// true peak. [arrival, arrival + held) lies within the time the program waited for each reply,
// so the overlap of these windows never does, yet still shows any request beyond the bound.
[[nodiscard]] std::size_t
peak_requests_in_flight(const std::vector<testsupport::RecordedRequest>& requests,
                        std::chrono::milliseconds held);

// Whether the process runs with root's powers, which ignore file modes and process limits.
[[nodiscard]] bool running_as_root();

// The prefix that runs a command as the unprivileged user "nobody" (setpriv), for checks that
// root would bypass; empty when not root or when setpriv is missing.
[[nodiscard]] std::vector<std::string> as_nobody();

// Held by a test while it runs programs as "nobody": a limit on processes counts every process
// of that user, so two such tests at once (ctest -j, or two runs of the suite on one machine)
// would share the limit and refuse each other's threads. Waits for its turn when made.
class NobodysTurn {
public:
    NobodysTurn();

private:
    testsupport::UniqueFd lock_;
};

} // namespace robustness

// SPDX-License-Identifier: MIT
#pragma once

// lock_report: the advisory lock that keeps two runs of ferolan off one report.

#include "core/util/result.hpp"

#include <cstdint>
#include <string>

namespace core {

enum class ReportLockKind : std::uint8_t {
    // A run reading a report to continue from it: others may read it too.
    shared,
    // The run writing it: no other may read or write it meanwhile.
    exclusive,
};

// Takes the lock of `kind` on the open report `fd` (at `path`) without waiting; it lasts while
// the descriptor is open. Fails, naming the file, when another run holds a lock that conflicts;
// a file that is not regular (a pipe, /dev/null) is shared by nature and never locked.
[[nodiscard]] Result<void> lock_report(int fd, const std::string& path, ReportLockKind kind);

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/report/report_lock.hpp"

#include "core/util/text.hpp"

#include <cerrno>
#include <cstring>
#include <sys/file.h>
#include <sys/stat.h>

#include <fmt/format.h>

namespace core {

// flock, not fcntl's record locks: those belong to the process, and a second descriptor that
// the same run opens and closes on the file would drop them.
Result<void> lock_report(int fd, const std::string& path, ReportLockKind kind) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return Error{fmt::format("cannot lock report file '{}': {}",
                                 escape_control_characters(path), std::strerror(errno))};
    }
    if (!S_ISREG(status.st_mode)) {
        return {};
    }
    const int operation = (kind == ReportLockKind::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    int locked = 0;
    do {
        locked = ::flock(fd, operation);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        return {};
    }
    if (errno == EWOULDBLOCK) {
        return Error{fmt::format("report file '{}' is in use by another run of ferolan; nothing "
                                 "was sent",
                                 escape_control_characters(path))};
    }
    // A file system without locks (some network ones) cannot keep runs apart, but need not stop
    // this one.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) {
        return {};
    }
    return Error{fmt::format("cannot lock report file '{}': {}", escape_control_characters(path),
                             std::strerror(errno))};
}

} // namespace core

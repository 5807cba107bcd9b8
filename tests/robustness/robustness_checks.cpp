// SPDX-License-Identifier: MIT
#include "tests/robustness/robustness_checks.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace robustness {

std::map<std::string, std::size_t>
count_messages(const std::vector<testsupport::LogRecord>& records) {
    std::map<std::string, std::size_t> counts;
    for (const testsupport::LogRecord& record : records) {
        ++counts[record.level + " " + record.message];
    }
    return counts;
}

std::size_t peak_requests_in_flight(const std::vector<testsupport::RecordedRequest>& requests,
                                    std::chrono::milliseconds held) {
    // +1 at an arrival, -1 when its window closes; a window closing at the instant another
    // opens does not overlap it.
    std::vector<std::pair<std::chrono::steady_clock::time_point, int>> events;
    for (const auto& request : requests) {
        events.emplace_back(request.arrived.steady, 1);
        events.emplace_back(request.arrived.steady + held, -1);
    }
    std::sort(events.begin(), events.end());
    std::size_t current = 0;
    std::size_t peak = 0;
    for (const auto& [when, change] : events) {
        current = change > 0 ? current + 1 : current - 1;
        peak = std::max(peak, current);
    }
    return peak;
}

bool running_as_root() {
    return ::geteuid() == 0;
}

std::vector<std::string> as_nobody() {
    if (!running_as_root() || ::access("/usr/bin/setpriv", X_OK) != 0) {
        return {};
    }
    return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

NobodysTurn::NobodysTurn()
    : lock_(::open("/tmp/ferolan-tests-as-nobody.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    // Without the lock file the tests still run, only not kept apart.
    if (lock_.valid()) {
        while (::flock(lock_.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

} // namespace robustness

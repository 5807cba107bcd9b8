// SPDX-License-Identifier: MIT
#include "core/util/backoff.hpp"

#include <condition_variable>
#include <mutex>

namespace core {

bool pause_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds pause) {
    // Nothing but the stop ever notifies: the wait ends by its time or by the stop.
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    static_cast<void>(stopped.wait_for(lock, stop, pause, [] { return false; }));
    return !stop.stop_requested();
}

} // namespace core

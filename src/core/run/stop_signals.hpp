// SPDX-License-Identifier: MIT
#pragma once

// StopSignals: SIGINT, SIGTERM and SIGHUP taken by a thread of their own and handed to the run.

#include "core/util/file_descriptor.hpp"

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

namespace core {

// Takes SIGINT, SIGTERM and SIGHUP away from their default action (ending the process at once)
// and hands each to `on_signal` on a thread of its own, which reads them from a signalfd: the
// handler is an ordinary function, free to lock and to write, as no code runs in a signal
// context. Make it before any other thread, so that every thread inherits the blocked signals.
// When the system has no thread or descriptor to spare for it, the signals keep their default
// action. A signal ignored when the watcher is made stays ignored.
class StopSignals {
public:
    // Called with the signal's number and how many of these signals have come so far (1, 2, …).
    using Handler = std::function<void(int signal, int count)>;

    explicit StopSignals(Handler on_signal);
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    // Wakes the waiting thread, joins it and gives the signals their default action back; a
    // signal it has not read by then gets that action.
    ~StopSignals();

    // The number of the last signal that came, or 0.
    [[nodiscard]] int last() const noexcept { return last_.load(std::memory_order_acquire); }

private:
    void watch() noexcept;

    Handler on_signal_;
    sigset_t signals_{};
    sigset_t previous_mask_{};
    // The blocked signals, readable; and the destructor's wake-up, an eventfd. The thread waits
    // on both with no time limit, so it ends as soon as it is told.
    FileDescriptor signal_fd_{-1};
    FileDescriptor wake_fd_{-1};
    std::atomic<int> last_{0};
    std::thread watcher_;
};

} // namespace core

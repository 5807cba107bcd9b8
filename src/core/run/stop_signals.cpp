// SPDX-License-Identifier: MIT
#include "core/run/stop_signals.hpp"

#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <system_error>

namespace core {
namespace {

// How long the watcher waits for a signal before it looks whether it is to end.
constexpr long WATCH_ROUND_NS = 100'000'000;

} // namespace

StopSignals::StopSignals(Handler on_signal) : on_signal_(std::move(on_signal)) {
    sigemptyset(&signals_);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // One the caller set to be ignored (nohup, a background job of a script) stays
        // ignored: taken here, it would stop the run.
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
            continue;
        }
        sigaddset(&signals_, signal);
    }
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_mask_);
    try {
        watcher_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
        // No thread to spare: the signals keep their default action, and the run goes on.
        pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    }
}

StopSignals::~StopSignals() {
    if (!watcher_.joinable()) {
        return;
    }
    ending_.store(true, std::memory_order_release);
    watcher_.join();
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

void StopSignals::watch() noexcept {
    int count = 0;
    const timespec round{0, WATCH_ROUND_NS};
    while (!ending_.load(std::memory_order_acquire)) {
        siginfo_t info{};
        const int signal = sigtimedwait(&signals_, &info, &round);
        if (signal < 0) {
            continue; // EAGAIN after the round, or EINTR
        }
        last_.store(signal, std::memory_order_release);
        ++count;
        try {
            on_signal_(signal, count);
        } catch (...) {
            // The handler reports its own failures; the next signal still comes.
        }
    }
}

} // namespace core

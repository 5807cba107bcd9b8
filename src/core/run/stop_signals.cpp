// SPDX-License-Identifier: MIT
#include "core/run/stop_signals.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

namespace core {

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
    signal_fd_ = FileDescriptor(::signalfd(-1, &signals_, SFD_CLOEXEC | SFD_NONBLOCK));
    wake_fd_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC));
    if (signal_fd_.get() < 0 || wake_fd_.get() < 0) {
        // No descriptor to spare: the signals keep their default action, and the run goes on.
        return;
    }
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_mask_);
    try {
        watcher_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
        // No thread to spare: likewise.
        pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    }
}

StopSignals::~StopSignals() {
    if (!watcher_.joinable()) {
        return;
    }
    const std::uint64_t one = 1;
    // An eventfd's counter cannot overflow from one write; it stays readable until read, so
    // the wake-up holds even if the thread has not started waiting yet.
    ssize_t written = 0;
    do {
        written = ::write(wake_fd_.get(), &one, sizeof one);
    } while (written < 0 && errno == EINTR);
    watcher_.join();
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

void StopSignals::watch() noexcept {
    int count = 0;
    std::array<pollfd, 2> waiting{{{wake_fd_.get(), POLLIN, 0}, {signal_fd_.get(), POLLIN, 0}}};
    for (;;) {
        if (::poll(waiting.data(), waiting.size(), -1) < 0) {
            continue; // EINTR
        }
        // The wake-up first: a signal read after it would find the run's end under way.
        if (waiting[0].revents != 0) {
            return;
        }
        signalfd_siginfo info{};
        if (::read(signal_fd_.get(), &info, sizeof info) != sizeof info) {
            continue; // none pending after all
        }
        const auto signal = static_cast<int>(info.ssi_signo);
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

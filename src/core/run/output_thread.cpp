// SPDX-License-Identifier: MIT
#include "core/run/output_thread.hpp"

#include <csignal>
#include <pthread.h>
#include <system_error>
#include <utility>

namespace core {

OutputThread::OutputThread() {
    // The thread inherits a mask that blocks every signal, so a signal meant for the run's
    // watcher never lands here and takes its default action.
    sigset_t all{};
    sigset_t previous{};
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        thread_ = std::thread([this] { run_tasks(); });
    } catch (const std::system_error&) {
        // No thread: post() runs each task itself.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

OutputThread::~OutputThread() {
    if (!thread_.joinable()) {
        return;
    }
    {
        const std::scoped_lock lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool OutputThread::post(Task task) noexcept {
    if (!thread_.joinable()) {
        try {
            task();
        } catch (...) {
            // As on the thread: a task reports its own failures.
        }
        return true;
    }
    try {
        const std::scoped_lock lock(mutex_);
        queue_.push_back(std::move(task));
        ++posted_;
    } catch (const std::bad_alloc&) {
        return false;
    }
    changed_.notify_all();
    return true;
}

bool OutputThread::wait_until_idle(std::optional<Clock::time_point> deadline) noexcept {
    std::unique_lock lock(mutex_);
    const std::size_t target = posted_;
    const auto reached = [&] { return done_ >= target; };
    if (!deadline) {
        changed_.wait(lock, reached);
        return true;
    }
    return changed_.wait_until(lock, *deadline, reached);
}

void OutputThread::run_tasks() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return ending_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;
        }
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task reports its own failures; the next one still runs.
        }
        task = nullptr;
        lock.lock();
        ++done_;
        changed_.notify_all();
    }
}

} // namespace core

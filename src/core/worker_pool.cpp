// SPDX-License-Identifier: MIT
#include "core/worker_pool.hpp"

#include <algorithm>
#include <utility>

namespace core {

WorkerPool::WorkerPool(std::size_t entries, std::size_t jobs, Job job)
    : WorkerPool(entries, jobs, std::move(job),
                 [](std::function<void()> body) { return std::thread(std::move(body)); }) {}

WorkerPool::WorkerPool(std::size_t entries, std::size_t jobs, Job job, const ThreadStarter& starter)
    : entries_(entries), job_(std::move(job)) {
    const std::size_t wanted = std::min(entries, jobs);
    threads_.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            threads_.push_back(starter([this] { take_entries(); }));
        } catch (const std::system_error& error) {
            refusal_ = error.code();
            // The threads already running take every entry; fewer only run fewer at once.
            break;
        }
    }
}

WorkerPool::~WorkerPool() {
    wait();
}

void WorkerPool::wait() noexcept {
    for (std::thread& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void WorkerPool::take_entries() noexcept {
    for (;;) {
        const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
        if (index >= entries_) {
            return;
        }
        try {
            job_(index);
        } catch (...) {
            // Swallowed: jobs report their own failures, and the entry still counts as finished.
        }
        finished_.fetch_add(1, std::memory_order_release);
    }
}

} // namespace core

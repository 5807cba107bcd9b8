// SPDX-License-Identifier: MIT
#include "core/run/worker_pool.hpp"

#include "core/run/concurrency_gate.hpp"

#include <algorithm>
#include <utility>

namespace core {

std::thread WorkerPool::start_thread(std::function<void()> body) {
    return std::thread(std::move(body));
}

WorkerPool::WorkerPool(std::size_t entries, std::size_t jobs, Job job,
                       std::function<void()> drained, const std::stop_token& stop,
                       const ThreadStarter& starter)
    : WorkerPool(entries, jobs, std::move(job), std::move(drained), stop, starter, nullptr) {}

WorkerPool::WorkerPool(std::size_t entries, std::size_t jobs, Job job,
                       std::function<void()> drained, const std::stop_token& stop,
                       ConcurrencyGate& gate)
    : WorkerPool(entries, jobs, std::move(job), std::move(drained), stop, start_thread, &gate) {}

WorkerPool::WorkerPool(std::size_t entries, std::size_t jobs, Job job,
                       std::function<void()> drained, const std::stop_token& stop,
                       const ThreadStarter& starter, ConcurrencyGate* gate)
    : entries_(entries), job_(std::move(job)), gate_(gate), stop_token_(stop),
      drained_(std::move(drained)) {
    // Runs stop() at once when the stop was requested before.
    stop_on_request_.emplace(stop, StopOnRequest{this});
    const std::size_t wanted = std::min(entries, jobs);
    threads_.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
        active_.fetch_add(1, std::memory_order_relaxed);
        try {
            threads_.push_back(starter([this] { take_entries(); }));
        } catch (const std::system_error& error) {
            // The threads already running take every entry; fewer only run fewer at once.
            active_.fetch_sub(1, std::memory_order_relaxed);
            start_failure_ = error.code();
            break;
        }
    }
    leave();
}

WorkerPool::~WorkerPool() {
    stop();
    wait();
    // Before the members it uses go: a stop requested now no longer reaches this pool.
    stop_on_request_.reset();
}

std::size_t WorkerPool::started() const {
    const std::scoped_lock lock(taking_);
    return next_;
}

void WorkerPool::stop() {
    {
        const std::scoped_lock lock(taking_);
        stopping_ = true;
    }
    // Threads waiting for their turn take nothing more either.
    if (gate_ != nullptr) {
        gate_->close();
    }
}

void WorkerPool::wait() noexcept {
    for (std::thread& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

std::optional<std::size_t> WorkerPool::take() {
    const std::scoped_lock lock(taking_);
    // The token too: a job that ended because it saw the stop may get here before the stop's
    // callback has stopped the pool.
    if (stopping_ || stop_token_.stop_requested() || next_ >= entries_) {
        return std::nullopt;
    }
    return next_++;
}

void WorkerPool::take_entries() noexcept {
    for (;;) {
        if (gate_ != nullptr && !gate_->admit(stop_token_)) {
            break;
        }
        const std::optional<std::size_t> taken = take();
        if (taken) {
            try {
                job_(*taken);
            } catch (...) {
                // Jobs report their own failures; the entry still counts as finished.
            }
            finished_.fetch_add(1, std::memory_order_release);
        }
        if (gate_ != nullptr) {
            gate_->leave();
        }
        if (!taken) {
            break;
        }
    }
    leave();
}

void WorkerPool::leave() noexcept {
    if (active_.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    if (drained_) {
        try {
            drained_();
        } catch (...) {
            // Like a job, it reports its own failures.
        }
    }
    {
        const std::scoped_lock lock(done_mutex_);
        done_.store(true, std::memory_order_release);
    }
    done_changed_.notify_all();
}

bool WorkerPool::wait_done_until(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(done_mutex_);
    return done_changed_.wait_until(lock, deadline, [this] { return done(); });
}

} // namespace core

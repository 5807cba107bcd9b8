// SPDX-License-Identifier: MIT
#pragma once

// WorkerPool: a fixed set of threads running one job per entry, in list order.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

namespace core {

class ConcurrencyGate;

// Runs one job per entry of a list on a fixed set of threads, at most `jobs` of them and never
// more than there are entries. Each thread takes the next entry not yet taken, so entries start
// in list order (with one thread, one after the other) and at most `jobs` run at once. A fixed
// set rather than a thread per entry: memory and the system's thread limits then do not grow
// with the length of the list, and no thread is created while requests are in flight.
class WorkerPool {
public:
    // Runs the job for the entry at `index`. Must not throw; an exception is swallowed and the
    // entry counts as finished.
    using Job = std::function<void(std::size_t index)>;
    // Starts one thread that runs `body`; throws std::system_error when it cannot.
    using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

    // Starts the threads, which begin at once. When a thread cannot be started, the pool goes
    // on with those it has; threads() tells how many. `drained` (when given) runs once, on
    // whichever thread is last, when every started entry has ended and no other will start,
    // just before done() turns true. A stop requested through `stop` stops the pool as stop()
    // does. `job`, `drained` and whatever they refer to must outlive the pool (its destructor
    // waits for the threads).
    WorkerPool(std::size_t entries, std::size_t jobs, Job job, std::function<void()> drained = {},
               const std::stop_token& stop = {}, const ThreadStarter& starter = start_thread);
    // The same, each thread taking its next entry only once `gate` admits it, so that fewer
    // than `jobs` may run at once. The pool closes the gate when it stops; `gate` must outlive
    // the pool.
    WorkerPool(std::size_t entries, std::size_t jobs, Job job, std::function<void()> drained,
               const std::stop_token& stop, ConcurrencyGate& gate);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Waits for the threads.
    ~WorkerPool();

    // How many entries the pool was given.
    [[nodiscard]] std::size_t size() const noexcept { return entries_; }
    // How many threads run the entries; 0 when not one could be started, and then no
    // entry is ever started.
    [[nodiscard]] std::size_t threads() const noexcept { return threads_.size(); }
    // Why the system could not start a thread, when it could not.
    [[nodiscard]] std::error_code start_failure() const noexcept { return start_failure_; }

    // How many entries have been started (taken by a thread).
    [[nodiscard]] std::size_t started() const;
    // How many entries' jobs have ended. An entry not yet started counts as not finished.
    [[nodiscard]] std::size_t finished() const noexcept {
        return finished_.load(std::memory_order_acquire);
    }
    // True once every thread has ended: no entry runs and none will start.
    [[nodiscard]] bool done() const noexcept { return done_.load(std::memory_order_acquire); }

    // No entry starts after this returns; those running go on to their end. Safe from any
    // thread, any number of times.
    void stop();

    // Waits until every thread has ended.
    void wait() noexcept;
    // Waits until done() or until `deadline`; true when done.
    bool wait_done_until(std::chrono::steady_clock::time_point deadline) const;

    static std::thread start_thread(std::function<void()> body);

private:
    void take_entries() noexcept;
    // The index of the next entry to run, or nothing when all are taken or the pool stops.
    [[nodiscard]] std::optional<std::size_t> take();
    // A thread (or the constructor's own hold) is done with the pool.
    void leave() noexcept;

    WorkerPool(std::size_t entries, std::size_t jobs, Job job, std::function<void()> drained,
               const std::stop_token& stop, const ThreadStarter& starter, ConcurrencyGate* gate);

    std::size_t entries_;
    Job job_;
    ConcurrencyGate* gate_ = nullptr;
    std::stop_token stop_token_;
    std::function<void()> drained_;
    mutable std::mutex taking_;
    std::size_t next_ = 0;
    bool stopping_ = false;
    std::atomic<std::size_t> finished_{0};
    // Threads still at work, plus one held by the constructor until every thread is started,
    // so that `drained` cannot run while threads are still being added.
    std::atomic<std::size_t> active_{1};
    std::atomic<bool> done_{false};
    mutable std::mutex done_mutex_;
    mutable std::condition_variable done_changed_;
    std::vector<std::thread> threads_;
    std::error_code start_failure_;
    // Registered after everything stop() uses, and so gone before it.
    struct StopOnRequest {
        WorkerPool* pool;
        void operator()() const { pool->stop(); }
    };
    std::optional<std::stop_callback<StopOnRequest>> stop_on_request_;
};

} // namespace core

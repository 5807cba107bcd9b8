// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace core {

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
    // Starts one thread that runs `body`; throws std::system_error when the system refuses.
    using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

    // Starts the threads, which begin at once. When the system refuses a thread, the pool goes
    // on with those it has; threads() tells how many. `job`, and whatever it refers to, must
    // outlive the pool (its destructor waits for the threads).
    WorkerPool(std::size_t entries, std::size_t jobs, Job job);
    WorkerPool(std::size_t entries, std::size_t jobs, Job job, const ThreadStarter& starter);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Waits for the threads.
    ~WorkerPool();

    // How many entries the pool was given.
    [[nodiscard]] std::size_t size() const noexcept { return entries_; }
    // How many threads run the entries; 0 when the system refused every one, and then no
    // entry is ever started.
    [[nodiscard]] std::size_t threads() const noexcept { return threads_.size(); }
    // How many entries' jobs have ended. An entry not yet started counts as not finished.
    [[nodiscard]] std::size_t finished() const noexcept {
        return finished_.load(std::memory_order_acquire);
    }

    // Why the system refused a thread, when it did.
    [[nodiscard]] std::error_code refusal() const noexcept { return refusal_; }

    // Waits until every thread has ended, which is when every entry has run.
    void wait() noexcept;

private:
    void take_entries() noexcept;

    std::size_t entries_;
    Job job_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> finished_{0};
    std::vector<std::thread> threads_;
    std::error_code refusal_;
};

} // namespace core

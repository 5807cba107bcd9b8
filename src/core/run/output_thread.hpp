// SPDX-License-Identifier: MIT
#pragma once

// OutputThread: writing tasks run in order on a thread of their own, so no caller waits for a
// stalled file, pipe or terminal.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace core {

// Runs writing tasks one after the other, in the order posted, on a thread of its own, so that
// whoever posts never waits for a file, a pipe or a terminal: a reader that stops reading stalls
// this thread alone, never a lock that the workers, the progress monitor or the signal thread
// need. The queue has no bound; what a run posts is bounded by its entries. The thread takes no
// signal. When the system has no thread to spare, tasks run at once on the poster's thread.
class OutputThread {
public:
    using Task = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    OutputThread();
    OutputThread(const OutputThread&) = delete;
    OutputThread& operator=(const OutputThread&) = delete;
    // Runs what is still queued, then ends the thread; waits as long as that takes.
    ~OutputThread();

    // Queues `task`; false when memory ran out and the task was dropped. A task must not
    // throw; what it throws is dropped.
    bool post(Task task) noexcept;

    // Waits until every task posted before has run, or until `deadline`; true when they have.
    bool wait_until_idle(std::optional<Clock::time_point> deadline = std::nullopt) noexcept;

private:
    void run_tasks() noexcept;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task> queue_;
    // Tasks posted and tasks run so far; idle when equal.
    std::size_t posted_ = 0;
    std::size_t done_ = 0;
    bool ending_ = false;
    // Last: started once everything it uses exists.
    std::thread thread_;
};

} // namespace core

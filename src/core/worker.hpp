// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <pthread.h>
#include <vector>

namespace core {

// Stack size of a worker thread. A worker only runs one HTTP transfer, far below the 8 MiB that
// threads get by default; a small stack keeps ten thousand workers cheap. Sanitizer builds keep
// the default, as their instrumentation needs far more stack.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t WORKER_STACK_SIZE = 0;
#else
inline constexpr std::size_t WORKER_STACK_SIZE = 512 * 1024;
#endif

// A thread that runs one job once and can be asked whether it is still running. It counts as
// running from a successful start until its job returns or ends by an exception (which is
// swallowed: jobs report their own failures). Joined on destruction.
class Worker {
public:
    using Job = std::function<void()>;

    explicit Worker(Job job);
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker();

    // Starts the thread with the given stack size (0: the system's default). Returns 0, or the
    // error number with which the system refused the thread; the worker may then be started again.
    [[nodiscard]] int start(std::size_t stack_size = WORKER_STACK_SIZE);

    // True from a successful start until the job has ended.
    [[nodiscard]] bool is_running() const noexcept {
        return running_.load(std::memory_order_acquire);
    }

    // Waits for the thread to end; does nothing for a worker that was never started.
    void join() noexcept;

    // True from a successful start until join().
    [[nodiscard]] bool joinable() const noexcept { return joinable_; }

private:
    static void* run_thread(void* self) noexcept;

    Job job_;
    std::atomic<bool> running_{false};
    pthread_t thread_{};
    bool joinable_ = false;
};

using WorkerList = std::vector<std::unique_ptr<Worker>>;

} // namespace core

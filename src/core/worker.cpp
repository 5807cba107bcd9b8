// SPDX-License-Identifier: MIT
#include "core/worker.hpp"

#include <utility>

namespace core {
namespace {

// Closes a pthread attribute object whatever way start() leaves.
class ThreadAttributes {
public:
    ThreadAttributes() { pthread_attr_init(&attr_); }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    ~ThreadAttributes() { pthread_attr_destroy(&attr_); }
    pthread_attr_t* get() noexcept { return &attr_; }

private:
    pthread_attr_t attr_{};
};

} // namespace

Worker::Worker(Job job) : job_(std::move(job)) {}

Worker::~Worker() {
    join();
}

int Worker::start(std::size_t stack_size) {
    ThreadAttributes attributes;
    if (stack_size != 0) {
        if (const int error = pthread_attr_setstacksize(attributes.get(), stack_size)) {
            return error;
        }
    }
    // Set before the thread exists, so that it never looks finished before its job has run.
    running_.store(true, std::memory_order_release);
    if (const int error = pthread_create(&thread_, attributes.get(), &Worker::run_thread, this)) {
        running_.store(false, std::memory_order_release);
        return error;
    }
    joinable_ = true;
    return 0;
}

void Worker::join() noexcept {
    if (joinable_) {
        pthread_join(thread_, nullptr);
        joinable_ = false;
    }
}

void* Worker::run_thread(void* self) noexcept {
    auto* worker = static_cast<Worker*>(self);
    try {
        worker->job_();
    } catch (...) { // NOLINT(bugprone-empty-catch): jobs log their own failures
    }
    worker->running_.store(false, std::memory_order_release);
    return nullptr;
}

} // namespace core

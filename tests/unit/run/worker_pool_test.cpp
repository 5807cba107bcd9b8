// SPDX-License-Identifier: MIT
#include "core/run/worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <stop_token>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Records the order in which entries start and the most that ran at once.
class Recorder {
public:
    // Notes the start under the lock, then counts itself in `running_` for 2 ms, which gives
    // entries on other threads time to overlap with it. `peak_` keeps the highest count that an
    // entry saw on its way in.
    void run(std::size_t index) {
        {
            const std::scoped_lock lock(mutex_);
            started_.push_back(index);
        }
        const std::size_t now = ++running_;
        std::size_t peak = peak_.load();
        // Raises `peak_` to `now` unless it is already as high. A failed exchange loads the
        // current value into `peak`: with `now` at 3 and a peak that another thread moved from 1
        // to 4, the loop stops and keeps the 4.
        while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
        }
        std::this_thread::sleep_for(2ms);
        --running_;
    }
    std::vector<std::size_t> started() const {
        const std::scoped_lock lock(mutex_);
        return started_;
    }
    std::size_t peak() const { return peak_.load(); }

private:
    mutable std::mutex mutex_;
    std::vector<std::size_t> started_;
    std::atomic<std::size_t> running_{0};
    std::atomic<std::size_t> peak_{0};
};

std::vector<std::size_t> zero_to(std::size_t count) {
    std::vector<std::size_t> all(count);
    std::iota(all.begin(), all.end(), 0);
    return all;
}

TEST(WorkerPool, runs_every_entry_once_with_at_most_jobs_at_a_time) {
    // `threads` is the smaller of `entries` and `jobs`: 40 entries and 4 jobs give 4 threads, and
    // 3 entries with a limit of SIZE_MAX give 3, so the limit alone must not decide how many are
    // started.
    struct Case {
        std::size_t entries;
        std::size_t jobs;
        std::size_t threads;
    };
    for (const Case c : {Case{1, 10, 1}, Case{40, 4, 4}, Case{5, 5, 5}, Case{3, SIZE_MAX, 3}}) {
        SCOPED_TRACE(testing::Message() << c.entries << " entries, " << c.jobs << " jobs");
        Recorder recorder;
        core::WorkerPool pool(c.entries, c.jobs, [&](std::size_t i) { recorder.run(i); });
        EXPECT_EQ(pool.threads(), c.threads);
        pool.wait();
        EXPECT_EQ(pool.finished(), c.entries);
        std::vector<std::size_t> started = recorder.started();
        // Several threads start entries in no fixed order. Sorted, the list equals 0 to entries -
        // 1 only if each entry ran and none ran twice.
        std::sort(started.begin(), started.end());
        EXPECT_EQ(started, zero_to(c.entries));
        EXPECT_LE(recorder.peak(), c.threads);
    }
}

TEST(WorkerPool, one_job_at_a_time_runs_the_entries_in_list_order) {
    Recorder recorder;
    core::WorkerPool pool(50, 1, [&](std::size_t i) { recorder.run(i); });
    pool.wait();
    EXPECT_EQ(recorder.started(), zero_to(50));
    EXPECT_EQ(recorder.peak(), 1U);
}

TEST(WorkerPool, goes_on_with_the_threads_the_system_grants) {
    int granted = 2;
    // Grants two threads and throws on later calls: `granted` is compared before it is lowered, so
    // the calls see 2, 1 and then 0.
    const core::WorkerPool::ThreadStarter stingy = [&](std::function<void()> body) {
        if (granted-- <= 0) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(body));
    };
    Recorder recorder;
    core::WorkerPool pool(
        20, 10, [&](std::size_t i) { recorder.run(i); }, {}, {}, stingy);
    // Ten jobs were asked for, but the pool keeps the two threads it got, remembers the error and
    // runs all 20 entries on them.
    EXPECT_EQ(pool.threads(), 2U);
    EXPECT_EQ(pool.start_failure(), std::errc::resource_unavailable_try_again);
    pool.wait();
    EXPECT_EQ(pool.finished(), 20U);
    EXPECT_LE(recorder.peak(), 2U);
}

TEST(WorkerPool, starts_nothing_when_the_system_grants_no_thread) {
    const core::WorkerPool::ThreadStarter failing =
        [](const std::function<void()>&) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    std::atomic<int> ran = 0;
    core::WorkerPool pool(
        5, 3, [&](std::size_t) { ++ran; }, {}, {}, failing);
    // wait() has to return although no entry ever finishes; waiting for 5 finished entries would
    // hang here.
    pool.wait();
    EXPECT_EQ(pool.threads(), 0U);
    EXPECT_EQ(pool.finished(), 0U);
    EXPECT_EQ(ran.load(), 0);
}

TEST(WorkerPool, an_entry_whose_job_throws_still_counts_as_finished) {
    core::WorkerPool pool(3, 2, [](std::size_t i) {
        if (i == 1) {
            // An exception that leaves the function of a std::thread ends the process, so the pool
            // has to catch it on the worker.
            throw std::runtime_error("boom");
        }
    });
    pool.wait();
    EXPECT_EQ(pool.finished(), 3U);
}

TEST(WorkerPool, a_stop_starts_nothing_more_and_lets_running_entries_end) {
    std::stop_source stop;
    std::atomic<int> ran = 0;
    std::atomic<int> drained = 0;
    core::WorkerPool pool(
        100, 2,
        [&](std::size_t i) {
            ++ran;
            // Entries start in list order, so 0 to 3 have started when this one asks for the stop.
            // That makes 4, or 5 if the other thread has already gone on to entry 4.
            if (i == 3) {
                stop.request_stop();
            }
            std::this_thread::sleep_for(1ms);
        },
        [&] {
            // Runs once, after every started entry has ended.
            EXPECT_EQ(ran.load(), static_cast<int>(pool.started()));
            ++drained;
        },
        stop.get_token());
    pool.wait();
    EXPECT_TRUE(pool.done());
    EXPECT_EQ(drained.load(), 1);
    // The entry that asked for the stop, and at most the one the other thread was running.
    EXPECT_GE(pool.started(), 4U);
    EXPECT_LE(pool.started(), 5U);
    EXPECT_EQ(pool.finished(), pool.started());
    EXPECT_EQ(ran.load(), static_cast<int>(pool.started()));
}

TEST(WorkerPool, a_job_that_ends_on_seeing_the_stop_frees_no_thread_for_another_entry) {
    // The stop is seen by the job as soon as it is requested, before the pool's own callback
    // has run; a callback registered after the pool's is held until the worker has taken its
    // next entry or left, so the job's thread reaches the pool in that moment.
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable changed;
    bool first_started = false;
    bool second_started = false;
    bool drained = false;
    core::WorkerPool pool(
        2, 1,
        [&](std::size_t index) {
            if (index == 0) {
                {
                    const std::scoped_lock lock(mutex);
                    first_started = true;
                    changed.notify_all();
                }
                while (!stop.stop_requested()) {
                    std::this_thread::yield();
                }
                return;
            }
            const std::scoped_lock lock(mutex);
            second_started = true;
            changed.notify_all();
        },
        [&] {
            const std::scoped_lock lock(mutex);
            drained = true;
            changed.notify_all();
        },
        stop.get_token());
    // Declared after the pool, so that it is registered after the pool's callback. It waits for
    // either outcome, so a pool that starts entry 1 fails the checks below and does not hang.
    const std::stop_callback held(stop.get_token(), [&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return second_started || drained; });
    });
    {
        std::unique_lock lock(mutex);
        // Entry 0 has to be running before the stop; otherwise the pool could end without starting
        // it and `started()` would be 0.
        changed.wait(lock, [&] { return first_started; });
    }
    stop.request_stop();
    pool.wait();
    EXPECT_FALSE(second_started);
    EXPECT_EQ(pool.started(), 1U);
}

TEST(WorkerPool, is_done_only_after_its_drained_step_has_run) {
    for (const std::size_t entries : {std::size_t{1}, std::size_t{7}}) {
        std::atomic<bool> drained = false;
        core::WorkerPool pool(
            entries, 3, [](std::size_t) {}, [&] { drained = true; });
        // Polls done() and does not call wait(), since the rule under test is that done() turns
        // true only after the drained step has set the flag.
        while (!pool.done()) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(drained.load());
        EXPECT_EQ(pool.finished(), entries);
    }
}

} // namespace

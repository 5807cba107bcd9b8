// SPDX-License-Identifier: MIT
#include "core/run/output_thread.hpp"

#include <csignal>
#include <optional>
#include <pthread.h>
#include <semaphore>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using core::OutputThread;

// Tests core::OutputThread, which takes tasks through post() and runs them one after another on a
// thread of its own. The tasks record what they did in plain, unlocked variables, so each test
// waits for the thread to go idle or to end before it looks at them. Two tests park the first task
// on a semaphore, which keeps the later ones queued until the test lets go.
TEST(OutputThread, runs_the_tasks_in_the_order_posted_on_a_thread_that_takes_no_signal) {
    const std::thread::id poster = std::this_thread::get_id();
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    bool signals_blocked = false;
    {
        OutputThread sut;
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(sut.post([&, i] {
                ran.push_back(i);
                threads.push_back(std::this_thread::get_id());
            }));
        }
        ASSERT_TRUE(sut.post([&] {
            sigset_t mask{};
            // With a null new set the call changes nothing and only reads the mask of the thread
            // that runs this task.
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            signals_blocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
                              sigismember(&mask, SIGHUP) == 1 && sigismember(&mask, SIGPIPE) == 1;
        }));
        EXPECT_TRUE(sut.wait_until_idle());
    }
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) {
        expected[static_cast<std::size_t>(i)] = i;
    }
    EXPECT_EQ(ran, expected);
    for (const std::thread::id id : threads) {
        EXPECT_NE(id, poster);
    }
    EXPECT_TRUE(signals_blocked);
}

TEST(OutputThread, a_stalled_task_holds_up_no_poster_and_the_next_tasks_run_once_it_ends) {
    OutputThread sut;
    std::binary_semaphore stalled(0);
    std::vector<int> ran;
    ASSERT_TRUE(sut.post([&] {
        stalled.acquire();
        ran.push_back(1);
    }));
    ASSERT_TRUE(sut.post([&] { ran.push_back(2); }));
    // The stall lasts until this thread ends it, so a deadline already passed finds it busy.
    EXPECT_FALSE(sut.wait_until_idle(OutputThread::Clock::now()));
    stalled.release();
    EXPECT_TRUE(sut.wait_until_idle());
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(OutputThread, a_task_that_throws_leaves_the_next_to_run) {
    OutputThread sut;
    bool next_ran = false;
    ASSERT_TRUE(sut.post([] { throw std::runtime_error("lost"); }));
    ASSERT_TRUE(sut.post([&] { next_ran = true; }));
    EXPECT_TRUE(sut.wait_until_idle());
    EXPECT_TRUE(next_ran);
}

TEST(OutputThread, its_end_runs_every_task_still_queued) {
    std::binary_semaphore stalled(0);
    std::vector<int> ran;
    // The optional lets reset() end the thread while `ran` and `stalled` are still alive.
    std::optional<OutputThread> sut(std::in_place);
    ASSERT_TRUE(sut->post([&] {
        stalled.acquire();
        ran.push_back(0);
    }));
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(sut->post([&, i] { ran.push_back(i); }));
    }
    // Task 0 must be let go first: the queue cannot run out while it waits, and reset() is
    // expected to run it out.
    stalled.release();
    sut.reset();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
}

} // namespace

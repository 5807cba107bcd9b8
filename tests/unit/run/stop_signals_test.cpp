// SPDX-License-Identifier: MIT
#include "core/run/stop_signals.hpp"

#include <csignal>
#include <mutex>
#include <semaphore>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The signals the watcher hands over, in order; each call also releases `arrived`.
struct Calls {
    std::mutex mutex;
    std::vector<std::pair<int, int>> seen;
    std::counting_semaphore<16> arrived{0};

    core::StopSignals::Handler handler() {
        return [this](int signal, int count) {
            {
                const std::scoped_lock lock(mutex);
                seen.emplace_back(signal, count);
            }
            arrived.release();
        };
    }
    std::vector<std::pair<int, int>> taken() {
        const std::scoped_lock lock(mutex);
        return seen;
    }
};

bool blocked(int signal) {
    sigset_t mask{};
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

TEST(StopSignals, hands_over_each_signal_with_its_count_and_gives_them_back_when_gone) {
    Calls calls;
    {
        const core::StopSignals sut(calls.handler());
        EXPECT_EQ(sut.last(), 0);
        EXPECT_TRUE(blocked(SIGINT));
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            ASSERT_EQ(::kill(::getpid(), signal), 0);
            calls.arrived.acquire();
        }
        EXPECT_EQ(sut.last(), SIGHUP);
    }
    EXPECT_EQ(calls.taken(),
              (std::vector<std::pair<int, int>>{{SIGINT, 1}, {SIGTERM, 2}, {SIGHUP, 3}}));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_FALSE(blocked(signal)) << signal;
    }
}

TEST(StopSignals, leaves_a_signal_ignored_at_start_ignored) {
    struct Case {
        int ignored;
        int taken;
    };
    // Pending together, the lower-numbered comes first: had the ignored one been taken, it
    // would be the first handed over.
    const std::vector<Case> cases = {{SIGHUP, SIGTERM}, {SIGINT, SIGTERM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ignored);
        const auto previous = std::signal(c.ignored, SIG_IGN);
        Calls calls;
        {
            const core::StopSignals sut(calls.handler());
            ASSERT_EQ(::kill(::getpid(), c.ignored), 0);
            ASSERT_EQ(::kill(::getpid(), c.taken), 0);
            calls.arrived.acquire();
            EXPECT_EQ(sut.last(), c.taken);
        }
        EXPECT_EQ(calls.taken(), (std::vector<std::pair<int, int>>{{c.taken, 1}}));
        EXPECT_EQ(std::signal(c.ignored, previous), SIG_IGN);
    }
}

TEST(StopSignals, ends_its_thread_when_dropped_however_soon_after_it_was_made) {
    // The thread waits with no time limit, so only the destructor's wake-up ends it: one lost
    // for coming before the thread waited would hang this loop rather than slow it.
    Calls calls;
    for (int round = 0; round < 50; ++round) {
        const core::StopSignals sut(calls.handler());
    }
    EXPECT_TRUE(calls.taken().empty());
    EXPECT_FALSE(blocked(SIGINT));
}

} // namespace

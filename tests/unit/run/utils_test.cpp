// SPDX-License-Identifier: MIT
#include "core/run/worker_pool.hpp"
#include "core/utils.hpp"
#include "log_capture.hpp"

#include <chrono>
#include <semaphore>
#include <stop_token>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using Records = std::vector<testsupport::LogRecord>;

// A pool whose entries each wait for a go-ahead, so a test decides in which round each one
// finishes. All entries run at once, one thread each.
class Crew {
public:
    explicit Crew(std::size_t size)
        : gates_(make_gates(size)),
          pool_(size, size, [this](std::size_t i) { gates_[i]->acquire(); }) {}
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;
    ~Crew() {
        while (released_ < gates_.size()) {
            gates_[released_++]->release();
        }
    }

    // Lets `count` more entries finish and waits until they have.
    void finish(std::size_t count) {
        for (; count > 0 && released_ < gates_.size(); --count) {
            gates_[released_++]->release();
        }
        while (pool_.finished() < released_ || (released_ == gates_.size() && !pool_.done())) {
            std::this_thread::yield();
        }
    }

    const core::WorkerPool& pool() const { return pool_; }

private:
    static std::vector<std::unique_ptr<std::binary_semaphore>> make_gates(std::size_t size) {
        std::vector<std::unique_ptr<std::binary_semaphore>> gates;
        for (std::size_t i = 0; i < size; ++i) {
            gates.push_back(std::make_unique<std::binary_semaphore>(0));
        }
        return gates;
    }

    std::vector<std::unique_ptr<std::binary_semaphore>> gates_;
    std::size_t released_ = 0;
    // Last, so that its threads are joined before the gates go.
    core::WorkerPool pool_;
};

struct Pattern {
    const char* description;
    std::size_t workers;
    std::size_t finished_before_start;
    std::vector<std::size_t> finishing_per_round; // finish while round i sleeps
    Records expected;
};

TEST(ProgressMonitor, reports_the_snapshot_taken_before_each_sleep) {
    const std::vector<Pattern> patterns = {
        {"one worker", 1, 0, {1}, {{"INFO", "Ready: 100%"}}},
        {"one worker, slow", 1, 0, {0, 0, 1}, {{"INFO", "Ready: 100%"}}},
        {"all finished before the first round", 5, 5, {}, {{"INFO", "Ready: 100%"}}},
        {"all finish at once", 5, 0, {5}, {{"INFO", "Ready: 100%"}}},
        {"none finished in early rounds",
         4,
         0,
         {0, 0, 2, 2},
         {{"INFO", "Ready: 50%"}, {"INFO", "Ready: 100%"}}},
        {"unchanged share is repeated",
         4,
         0,
         {1, 0, 2, 1},
         {{"INFO", "Ready: 25%"},
          {"INFO", "Ready: 25%"},
          {"INFO", "Ready: 75%"},
          {"INFO", "Ready: 100%"}}},
        {"one slow among many",
         10,
         0,
         {9, 0, 1},
         {{"INFO", "Ready: 90%"}, {"INFO", "Ready: 90%"}, {"INFO", "Ready: 100%"}}},
        {"29 of 50", 50, 29, {21}, {{"INFO", "Ready: 57%"}, {"INFO", "Ready: 100%"}}},
        {"29 of 100", 100, 29, {71}, {{"INFO", "Ready: 28%"}, {"INFO", "Ready: 100%"}}},
        {"thirds truncate",
         3,
         1,
         {1, 1},
         {{"INFO", "Ready: 33%"}, {"INFO", "Ready: 66%"}, {"INFO", "Ready: 100%"}}},
    };
    for (const Pattern& pattern : patterns) {
        SCOPED_TRACE(pattern.description);
        Crew crew(pattern.workers);
        crew.finish(pattern.finished_before_start);
        std::size_t round = 0;
        testing_log::CapturedLog log;
        core::threads_ready_statistic(crew.pool(), [&] {
            if (round < pattern.finishing_per_round.size()) {
                crew.finish(pattern.finishing_per_round[round]);
            }
            ++round;
        });
        EXPECT_EQ(log.records(), pattern.expected);
    }
}

TEST(ProgressMonitor, sleeps_a_whole_round_before_the_closing_line) {
    Crew crew(3);
    crew.finish(3);
    int pauses = 0;
    testing_log::CapturedLog log;
    core::threads_ready_statistic(crew.pool(), [&] { ++pauses; });
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(log.records(), (Records{{"INFO", "Ready: 100%"}}));
}

TEST(ProgressMonitor, a_stop_ends_the_closing_round_as_soon_as_the_pool_is_done) {
    struct Case {
        const char* description;
        // Entries still running when the monitor starts; released on another thread.
        std::size_t running;
        Records expected;
    };
    const std::vector<Case> cases = {
        {"done before", 0, {{"INFO", "Ready: 100%"}}},
        {"done during the round", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        Crew crew(2);
        crew.finish(2 - c.running);
        std::stop_source stop;
        stop.request_stop();
        testing_log::CapturedLog log;
        const auto start = std::chrono::steady_clock::now();
        std::jthread finisher([&] { crew.finish(c.running); });
        core::threads_ready_statistic(crew.pool(), stop.get_token());
        // Far less than the round the run would otherwise wait out; only its length matters.
        EXPECT_LT(std::chrono::steady_clock::now() - start, core::PROGRESS_ROUND);
        finisher.join();
        const Records records = log.records();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back(), (testsupport::LogRecord{"INFO", "Ready: 100%"}));
        if (!c.expected.empty()) {
            EXPECT_EQ(records, c.expected);
        }
    }
}

} // namespace

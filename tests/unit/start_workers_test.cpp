// SPDX-License-Identifier: MIT
#include "core/run_driver.hpp"
#include "log_capture.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(StartWorkers, waits_for_room_when_the_system_refuses_a_thread) {
    const std::vector<std::string> entries = {"a", "b", "c", "d", "e"};
    std::mutex mutex;
    std::set<std::string> ran;
    int attempts = 0;
    testing_log::CapturedLog log;
    const core::WorkerList workers = core::start_workers(
        entries,
        [&](const std::string& entry) -> core::Worker::Job {
            return [&, entry] {
                std::this_thread::sleep_for(20ms);
                const std::scoped_lock lock(mutex);
                ran.insert(entry);
            };
        },
        // The third and fourth requests for a thread are refused.
        [&](core::Worker& worker) {
            ++attempts;
            return attempts == 3 || attempts == 4 ? EAGAIN : worker.start();
        });
    for (const auto& worker : workers) {
        worker->join();
    }
    EXPECT_EQ(workers.size(), entries.size());
    EXPECT_EQ(ran, std::set<std::string>(entries.begin(), entries.end()));
    EXPECT_EQ(attempts, 7);
    EXPECT_TRUE(log.records().empty());
}

TEST(StartWorkers, reports_an_entry_that_can_never_be_started_and_goes_on) {
    std::atomic<int> ran = 0;
    std::string current_entry;
    testing_log::CapturedLog log;
    const core::WorkerList workers = core::start_workers(
        {"https://example.com/o/first.git", "https://example.com/o/never.git",
         "https://example.com/o/last.git"},
        [&](const std::string& entry) -> core::Worker::Job {
            current_entry = entry;
            return [&, never = entry.ends_with("never.git")] {
                ASSERT_FALSE(never);
                ++ran;
            };
        },
        [&](core::Worker& worker) {
            return current_entry.ends_with("never.git") ? EAGAIN : worker.start();
        });
    for (const auto& worker : workers) {
        worker->join();
    }
    EXPECT_EQ(workers.size(), 2U);
    EXPECT_EQ(ran.load(), 2);
    EXPECT_THAT(log.records(),
                ::testing::ElementsAre("ERROR Cant create never project. Reason: the system "
                                       "refused to start a thread for it: Resource temporarily "
                                       "unavailable"));
}

} // namespace

// SPDX-License-Identifier: MIT
#include "core/run/concurrency_gate.hpp"

#include <atomic>
#include <cstddef>
#include <stop_token>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using core::ConcurrencyGate;

// Admits `count` at once into `gate`; each must be admitted without waiting.
void fill(ConcurrencyGate& gate, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // The empty stop token can never ask for a stop, so only the gate itself decides here.
        ASSERT_TRUE(gate.admit({})) << "admission " << i;
    }
}

TEST(ConcurrencyGate, admits_up_to_its_limit_and_one_more_for_each_that_leaves) {
    ConcurrencyGate sut(8, 2);
    ASSERT_EQ(sut.limit(), 2U);
    fill(sut, 2);

    std::atomic<bool> admitted = false;
    std::jthread third([&] {
        EXPECT_TRUE(sut.admit({}));
        admitted = true;
    });
    // Two in flight, limit two: the third stays out until one leaves.
    EXPECT_FALSE(admitted);
    sut.leave();
    // Joined before the flag is read, so the thread's write is certain to have happened.
    third.join();
    EXPECT_TRUE(admitted);
    EXPECT_EQ(sut.limit(), 2U);
}

TEST(ConcurrencyGate, closing_it_turns_away_every_waiting_thread_and_all_that_come_later) {
    ConcurrencyGate sut(8, 1);
    fill(sut, 1);
    std::vector<std::jthread> waiting;
    waiting.reserve(4);
    std::atomic<std::size_t> turned_away = 0;
    for (int i = 0; i < 4; ++i) {
        waiting.emplace_back([&] {
            if (!sut.admit({})) {
                ++turned_away;
            }
        });
    }
    // Some threads may not have reached admit yet; waiting or late, each is refused, so the count
    // does not depend on timing.
    sut.close();
    // Destroying a jthread joins it, so all four have counted before the check. Its stop request
    // does not reach admit, which was given an empty token: only close can release them.
    waiting.clear();
    EXPECT_EQ(turned_away, 4U);
    // Closed, it admits none even with room.
    sut.leave();
    EXPECT_FALSE(sut.admit({}));
}

TEST(ConcurrencyGate, a_stop_turns_away_a_thread_waiting_for_room) {
    ConcurrencyGate sut(8, 1);
    fill(sut, 1);
    std::atomic<bool> result = true;
    // Starts from true, so a false can only come from admit, which gets the jthread's own token.
    std::jthread waiting([&](const std::stop_token& stop) { result = sut.admit(stop); });
    waiting.request_stop();
    waiting.join();
    EXPECT_FALSE(result);
}

TEST(ConcurrencyGate, a_stop_requested_before_admits_no_one_even_with_room) {
    ConcurrencyGate sut(8, 4);
    std::stop_source stop;
    stop.request_stop();
    // Nothing is in flight and the limit is 4, so only the stop can explain the refusal.
    EXPECT_FALSE(sut.admit(stop.get_token()));
}

TEST(ConcurrencyGate, a_failed_migration_lowers_the_limit_and_keeps_the_next_thread_out) {
    ConcurrencyGate sut(8, 4);
    fill(sut, 4);
    {
        core::GatedMigration migration(sut);
        // Lowers the limit from 4 to 3 without giving back a place: those taken by fill are
        // returned by the calls to leave below.
        migration.end(core::SampleEnd::server_error);
    }
    EXPECT_EQ(sut.limit(), 3U);

    std::atomic<bool> admitted = false;
    std::jthread next([&] {
        EXPECT_TRUE(sut.admit({}));
        admitted = true;
    });
    // Four in flight, limit three: one leaving still leaves no room.
    sut.leave();
    EXPECT_FALSE(admitted);
    // Now two are in flight under a limit of three, so the waiting thread gets in.
    sut.leave();
    next.join();
    EXPECT_TRUE(admitted);
}

} // namespace

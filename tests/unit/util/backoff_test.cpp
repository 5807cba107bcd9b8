// SPDX-License-Identifier: MIT
#include "core/util/backoff.hpp"

#include <chrono>
#include <stop_token>

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;

TEST(Backoff, doubles_its_pauses_up_to_the_longest) {
    core::Backoff backoff(milliseconds(500), milliseconds(3000));
    for (const milliseconds expected : {milliseconds(500), milliseconds(1000), milliseconds(2000),
                                        milliseconds(3000), milliseconds(3000)}) {
        EXPECT_EQ(backoff.next(), expected);
    }
}

TEST(Backoff, a_pause_ends_at_once_when_stopped) {
    std::stop_source stop;
    EXPECT_TRUE(core::pause_unless_stopped(stop.get_token(), milliseconds(1)));
    stop.request_stop();
    // A day's pause returns at once: the stop came first.
    EXPECT_FALSE(core::pause_unless_stopped(stop.get_token(), std::chrono::hours(24)));
}

} // namespace

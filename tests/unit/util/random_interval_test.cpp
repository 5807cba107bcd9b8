// SPDX-License-Identifier: MIT
#include "core/util/random_interval.hpp"

#include <set>

#include <gtest/gtest.h>

namespace {

TEST(MirrorInterval, is_drawn_from_the_whole_range_and_nothing_outside) {
    std::set<int> seen;
    for (int i = 0; i < 20000; ++i) {
        const int hours = core::draw_mirror_interval_hours();
        ASSERT_GE(hours, 120);
        ASSERT_LE(hours, 580);
        seen.insert(hours);
    }
    EXPECT_EQ(seen.size(), 461U) << "every value from 120 to 580 can be drawn";
}

} // namespace

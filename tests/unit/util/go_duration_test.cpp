// SPDX-License-Identifier: MIT
#include "core/util/go_duration.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(GoDurationText, writes_what_go_s_duration_string_writes) {
    struct Case {
        std::chrono::seconds duration;
        std::string text;
    };
    const std::vector<Case> cases = {
        {.duration = std::chrono::hours(347), .text = "347h0m0s"},
        {.duration = std::chrono::hours(8), .text = "8h0m0s"},
        {.duration = std::chrono::minutes(30), .text = "30m0s"},
        {.duration = std::chrono::minutes(90), .text = "1h30m0s"},
        {.duration = std::chrono::seconds(9910), .text = "2h45m10s"},
        {.duration = std::chrono::seconds(3610), .text = "1h0m10s"},
        {.duration = std::chrono::seconds(45), .text = "45s"},
        {.duration = std::chrono::seconds(0), .text = "0s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(core::go_duration_text(c.duration), c.text);
        // What Go writes, it reads back.
        EXPECT_EQ(core::parse_go_duration(c.text).value(), c.duration);
    }
}

} // namespace

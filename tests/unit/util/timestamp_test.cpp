// SPDX-License-Identifier: MIT
#include "core/util/timestamp.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using std::chrono::sys_seconds;

TEST(ParseRfc3339, reads_gitea_s_moments_in_any_zone_and_refuses_anything_else) {
    struct Case {
        std::string text;
        std::optional<sys_seconds> moment;
    };
    const sys_seconds noon{std::chrono::sys_days{std::chrono::year{2025} / 1 / 2} +
                           std::chrono::hours{12}};
    // clang-format off
    const std::vector<Case> cases = {
        {"2025-01-02T12:00:00Z", noon},
        {"2025-01-02T13:30:00+01:30", noon},
        {"2025-01-02T07:00:00-05:00", noon},
        {"2025-01-02t12:00:00.123456789z", noon},
        {"2025-01-03T00:00:00+12:00", noon},
        {"1970-01-01T00:00:00Z", sys_seconds{}},
        {"2025-01-02 12:00:00Z", std::nullopt},
        {"2025-01-02T12:00:00", std::nullopt},
        {"2025-02-30T12:00:00Z", std::nullopt},
        {"2025-01-02T24:00:00Z", std::nullopt},
        {"2025-01-02T12:00:00+0100", std::nullopt},
        {"2025-01-02T12:00:00.Z", std::nullopt},
        {"2025-01-02T12:00:00Z ", std::nullopt},
        {"0001-01-01T00:00:00Z", sys_seconds{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}}},
        {"", std::nullopt},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(core::parse_rfc3339(c.text), c.moment);
    }
}

} // namespace

// SPDX-License-Identifier: MIT
#include "tests/support/record_checks.hpp"

#include <algorithm>
#include <cstddef>

#include <gtest/gtest.h>

namespace testsupport {

void expect_one_record_each(const std::vector<LogRecord>& records,
                            const std::vector<ExpectedRecord>& expected) {
    EXPECT_EQ(records.size(), expected.size()) << "records other than the expected ones";
    for (const ExpectedRecord& e : expected) {
        const auto matches = std::count_if(records.begin(), records.end(), [&](const auto& r) {
            return r.level == e.level && r.message.starts_with(e.prefix);
        });
        EXPECT_EQ(matches, 1) << e.repository << " should get one " << e.level
                              << " record starting \"" << e.prefix.substr(0, 200) << "\"";
    }
}

} // namespace testsupport

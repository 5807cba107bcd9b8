// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/log_records.hpp"

#include <string>
#include <vector>

namespace testsupport {

// The one record a repository must get. Whole messages are checked next to the code that
// words them; a run of the program is checked for the level and how the message starts.
struct ExpectedRecord {
    // Names the repository in failure messages.
    std::string repository;
    std::string level;
    std::string prefix;
};

// Each expected record starts exactly one of `records`, and `records` holds nothing else.
void expect_one_record_each(const std::vector<LogRecord>& records,
                            const std::vector<ExpectedRecord>& expected);

} // namespace testsupport

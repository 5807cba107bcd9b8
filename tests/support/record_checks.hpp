// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"

#include <optional>
#include <string>
#include <string_view>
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

// The parts of a transfer failure's record: "Connection not established. ", the URL and
// libcurl's description, one line each. Nothing when `message` is not such a record.
struct TransferFailure {
    std::string url;
    std::string reason;
};
[[nodiscard]] std::optional<TransferFailure> parse_transfer_failure(std::string_view message);

// A run that went through to its end wrote its summary to standard error, and nothing else:
// no "ferolan: " line. The summary's wording is checked where it is made.
void expect_only_summary(const RunResult& result);

} // namespace testsupport

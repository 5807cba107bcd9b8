// SPDX-License-Identifier: MIT
#include "tests/support/record_checks.hpp"

#include "tests/support/expected_records.hpp"

#include <algorithm>
#include <cstddef>

#include <gtest/gtest.h>

namespace testsupport {

// Checks on what a run of the program logged. The first two functions report mismatches as
// non-fatal gtest expectations, so one call can list several; the last splits a connection
// failure's message into URL and reason and leaves judging them to the caller.
void expect_one_record_each(const std::vector<LogRecord>& records,
                            const std::vector<ExpectedRecord>& expected) {
    EXPECT_EQ(records.size(), expected.size()) << "records other than the expected ones";
    for (const ExpectedRecord& e : expected) {
        // Counting catches a missing record (0) as well as a repeated one (2).
        const auto matches = std::count_if(records.begin(), records.end(), [&](const auto& r) {
            return r.level == e.level && r.message.starts_with(e.prefix);
        });
        EXPECT_EQ(matches, 1) << e.repository << " should get one " << e.level
                              << " record starting \"" << e.prefix.substr(0, 200) << "\"";
    }
}

void expect_only_summary(const RunResult& result) {
    EXPECT_TRUE(result.err.starts_with("Summary: ")) << result.err;
    // The check above sees just the start of the output, so later lines are searched here.
    for (const std::string& line : split_lines(result.err)) {
        EXPECT_FALSE(line.starts_with("ferolan: ")) << result.err;
    }
}

std::optional<TransferFailure> parse_transfer_failure(std::string_view message) {
    if (!message.starts_with(CONNECTION_FAILURE_HEAD)) {
        return std::nullopt;
    }
    message.remove_prefix(CONNECTION_FAILURE_HEAD.size());
    const std::size_t end_of_url = message.find('\n');
    if (end_of_url == std::string_view::npos) {
        return std::nullopt;
    }
    // Splits at the first newline: "URL\nreason" gives both parts, and further newlines stay in
    // the reason.
    return TransferFailure{std::string(message.substr(0, end_of_url)),
                           std::string(message.substr(end_of_url + 1))};
}

} // namespace testsupport

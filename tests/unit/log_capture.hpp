// SPDX-License-Identifier: MIT
#pragma once

#include "core/utils.hpp"
#include "tests/support/log_records.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testing_log {

// Collects what the process-wide logger writes to standard output while it lives, and hands
// back its records.
class CapturedLog {
public:
    CapturedLog() { ::testing::internal::CaptureStdout(); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    ~CapturedLog() {
        if (!taken_) {
            core::wait_until_logged(core::logger());
            static_cast<void>(::testing::internal::GetCapturedStdout());
        }
    }

    // Ends the capture; returns the records in order. Anything else on standard output fails
    // the test.
    std::vector<testsupport::LogRecord> records() {
        taken_ = true;
        // Records are written on the logger's own thread.
        core::wait_until_logged(core::logger());
        testsupport::ParsedLog log =
            testsupport::parse_log(::testing::internal::GetCapturedStdout());
        EXPECT_EQ(log.rest, "") << "output breaks the record layout";
        return std::move(log.records);
    }

private:
    bool taken_ = false;
};

} // namespace testing_log

// SPDX-License-Identifier: MIT
#pragma once

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testing_log {

// Collects what the process-wide logger writes to standard output while it lives, and hands
// back the plain messages of the records.
class CapturedLog {
public:
    CapturedLog() { ::testing::internal::CaptureStdout(); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    ~CapturedLog() {
        if (!taken_) {
            static_cast<void>(::testing::internal::GetCapturedStdout());
        }
    }

    // Ends the capture; returns "LEVEL message" for each record, in order.
    std::vector<std::string> records() {
        taken_ = true;
        const std::string text = ::testing::internal::GetCapturedStdout();
        const std::regex record(
            "\\| (?:\x1b\\[[0-9;]*m)+(INFO|ERROR)\x1b\\[m \\| \x1b\\[35m([^\x1b]*)\x1b\\[0m");
        std::vector<std::string> found;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), record);
             it != std::sregex_iterator(); ++it) {
            found.push_back((*it)[1].str() + " " + (*it)[2].str());
        }
        return found;
    }

private:
    bool taken_ = false;
};

} // namespace testing_log

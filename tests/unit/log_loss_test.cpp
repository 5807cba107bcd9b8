// SPDX-License-Identifier: MIT
// The logger remembers why a record could not be written, so the run can say its log was lost.
#include "core/utils.hpp"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/logger.h>

namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// The errno of a log that lost a record, 0 for one that lost none.
int error_of(const core::Result<void, std::error_code>& written) {
    return written ? 0 : written.error().value();
}

TEST(LogLoss, remembers_why_a_record_could_not_be_written) {
    struct Case {
        std::string target;
        std::function<File()> open;
        int error;
    };
    const std::vector<Case> cases = {
        {"a file", [] { return File(std::tmpfile(), &std::fclose); }, 0},
        {"a full disk", [] { return File(std::fopen("/dev/full", "w"), &std::fclose); }, ENOSPC},
    };
    for (const Case& c : cases) {
        const File file = c.open();
        ASSERT_NE(file, nullptr) << c.target;
        const auto sut = core::make_logger(file.get(), true);
        EXPECT_EQ(error_of(core::log_written(*sut)), 0) << c.target << ", before any record";
        sut->info("Repository ferolan/project has been created");
        sut->error("Cant create other project");
        EXPECT_EQ(error_of(core::log_written(*sut)), c.error) << c.target;
    }
}

} // namespace

// SPDX-License-Identifier: MIT
#include "core/app/diagnostics.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Standard error is a contract: scripts read these prefixes.
TEST(Diagnostics, each_line_says_the_program_and_its_kind_then_ends) {
    struct Case {
        std::function<std::string(std::string_view)> line;
        std::string_view message;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {core::warning_line, "the destination was not checked",
         "ferolan: warning: the destination was not checked\n"},
        {core::error_line, "cannot write report file 'r': No space left on device",
         "ferolan: error: cannot write report file 'r': No space left on device\n"},
        {core::notice_line, "stopping: waiting for 1 request in flight",
         "ferolan: stopping: waiting for 1 request in flight\n"},
        {core::warning_line, "", "ferolan: warning: \n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.line(c.message), c.expected);
    }
}

} // namespace

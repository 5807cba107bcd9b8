// SPDX-License-Identifier: MIT
#include "tests/security/security_checks.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

TEST(Redirects, are_reported_as_failures_and_never_followed) {
    // Where a redirect would take the token: another loopback address, another server.
    testsupport::FakeGiteaOptions elsewhere_options;
    elsewhere_options.bind_address = "127.0.0.2";
    testsupport::FakeGitea elsewhere(elsewhere_options);
    elsewhere.start();
    testsupport::FakeGiteaOptions gitea_options;
    gitea_options.redirect_to = elsewhere.base_url();
    testsupport::FakeGitea gitea(gitea_options);
    gitea.start();
    const Strings names = {"status-301-moved", "status-302-found", "status-307-temporary",
                           "status-308-permanent"};
    Strings argv = {testsupport::ferolan(),
                    "-t",
                    std::string(testsupport::TOKEN),
                    "-T",
                    std::string(security::GITHUB_TOKEN),
                    "-l",
                    gitea.base_url(),
                    "-u"};
    for (const std::string& name : names) {
        argv.push_back(security::clone_url(name));
    }

    const testsupport::RunResult result =
        testsupport::run_process(argv, testsupport::run_options());

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    const testsupport::ParsedLog log = testsupport::parse_log(result.out);
    EXPECT_EQ(log.rest, "");
    std::vector<std::string> messages;
    for (const auto& record : testsupport::outcome_records(result)) {
        EXPECT_EQ(record.level, "ERROR") << record.message;
        messages.push_back(record.message);
    }
    for (const auto& request : gitea.requests()) {
        // The server did answer with the redirect; the program only reported it.
        EXPECT_TRUE(request.status >= 301 && request.status <= 308) << request.status;
        const std::string expected = "Cant create " + request.repo_name +
                                     " project. Status code: " + std::to_string(request.status) +
                                     ". Reason: ";
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [&](const std::string& m) { return m.starts_with(expected); }),
                  1)
            << expected;
    }
    EXPECT_EQ(gitea.request_count(), names.size());
    EXPECT_EQ(messages.size(), names.size());
    EXPECT_EQ(elsewhere.request_count(), 0U);
}

} // namespace

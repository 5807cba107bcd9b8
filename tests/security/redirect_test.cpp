// SPDX-License-Identifier: MIT
// A redirect must not take the tokens anywhere: every 3xx is reported as that repository's
// failure, and neither its target nor the server itself gets a second request.

#include "tests/security/security_checks.hpp"
#include "tests/support/expected_records.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/record_checks.hpp"
#include "tests/support/run_arguments.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

TEST(Redirects, are_reported_as_failures_and_never_followed) {
    // Where a redirect would take the tokens: another loopback address, another server.
    testsupport::FakeGiteaOptions elsewhere_options;
    elsewhere_options.bind_address = "127.0.0.2";
    testsupport::FakeGitea elsewhere(elsewhere_options);
    elsewhere.start();
    struct Target {
        std::string what;
        // The Location base of the server's redirects; empty: the server itself.
        std::string redirect_to;
    };
    const std::vector<Target> targets = {{"away", elsewhere.base_url()}, {"home", ""}};
    const std::vector<int> statuses = {301, 302, 307, 308};

    std::vector<std::unique_ptr<testsupport::FakeGitea>> servers;
    std::vector<testsupport::RunningProcess> runs;
    for (const Target& target : targets) {
        testsupport::FakeGiteaOptions options;
        options.redirect_to = target.redirect_to;
        servers.push_back(std::make_unique<testsupport::FakeGitea>(options));
        servers.back()->start();
        Strings urls;
        for (const int status : statuses) {
            urls.push_back(
                security::clone_url("status-" + std::to_string(status) + "-" + target.what));
        }
        runs.push_back(
            testsupport::start_process(testsupport::RunArguments(servers.back()->base_url())
                                           .github_token(security::GITHUB_TOKEN)
                                           .urls(urls)
                                           .argv(),
                                       testsupport::run_options()));
    }

    for (std::size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(targets[i].what);
        const testsupport::RunResult result = runs[i].wait();
        EXPECT_EQ(result.exit_code, 0) << result.describe();
        std::vector<testsupport::ExpectedRecord> expected;
        for (const int status : statuses) {
            const std::string name = "status-" + std::to_string(status) + "-" + targets[i].what;
            // The redirect's own body is shown ("{"), as for any refusal.
            expected.push_back({name, "ERROR", testsupport::cant_create_record(name, status, "{")});
        }
        testsupport::expect_one_record_each(testsupport::outcome_records(result), expected);

        std::map<std::string, int> answered;
        for (const auto& request : servers[i]->migrations()) {
            // The server did answer with the redirect; the program only reported it.
            EXPECT_EQ(answered.emplace(request.repo_name, request.status).second, true)
                << request.repo_name << " was asked for twice";
        }
        std::map<std::string, int> redirects;
        for (const int status : statuses) {
            redirects.emplace("status-" + std::to_string(status) + "-" + targets[i].what, status);
        }
        EXPECT_EQ(answered, redirects);
    }
    EXPECT_EQ(elsewhere.request_count(), 0U);
}

} // namespace

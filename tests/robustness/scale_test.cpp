// SPDX-License-Identifier: MIT
// Thousands of repositories in one run: every distinct URL gets exactly one outcome, nothing
// fails that should not, and the server never sees more requests at once than --jobs allows.

#include "tests/robustness/robustness_checks.hpp"
#include "tests/support/expected_records.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/record_checks.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using testsupport::FakeGitea;

// Distinct URLs per run: the full ten thousand where the program runs at full speed; fewer
// under the sanitizers, which slow every thread down many times.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t URL_COUNT = 300;
#elif defined(__SANITIZE_ADDRESS__)
constexpr std::size_t URL_COUNT = 2000;
#else
constexpr std::size_t URL_COUNT = 10000;
#endif

struct ScaleCase {
    std::string name;
    // --jobs as given, or nothing for the default.
    std::optional<unsigned> jobs;
    // The URLs come in a list file (with CRLF line ends and padding) or on the command line.
    bool list_file;
};

// The server holds each request this long, which lets the test see how many were in flight.
constexpr std::chrono::milliseconds HELD{2};

std::string name_of(std::size_t i) {
    return "slow-" + std::to_string(HELD.count()) + "-" + std::to_string(i);
}

std::string url_of(std::size_t i) {
    return "https://github.com/scale/" + name_of(i) + ".git";
}

// Every URL once, then the first tenth again: repeats must not cost requests.
std::vector<std::string> mirror_list() {
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < URL_COUNT + URL_COUNT / 10; ++i) {
        urls.push_back(url_of(i % URL_COUNT));
    }
    return urls;
}

std::vector<std::string> command(const ScaleCase& c, const testsupport::TempDir& dir,
                                 const FakeGitea& server) {
    testsupport::RunArguments arguments(server.base_url());
    if (c.jobs) {
        arguments.jobs(*c.jobs);
    }
    const std::vector<std::string> urls = mirror_list();
    if (c.list_file) {
        std::string text;
        for (const std::string& url : urls) {
            text += "  " + url + " \r\n";
        }
        dir.write_file(c.name + ".txt", text);
        arguments.list_file(c.name + ".txt");
    } else {
        arguments.urls(urls);
    }
    return arguments.argv();
}

TEST(Scale, every_distinct_url_of_thousands_gets_one_outcome_within_the_jobs_bound) {
    const std::vector<ScaleCase> cases = {
        {"default_jobs", std::nullopt, true},
        {"three_jobs", 3U, false},
    };
    const testsupport::TempDir dir;
    std::vector<std::unique_ptr<FakeGitea>> servers;
    std::vector<testsupport::RunningProcess> runs;
    // The runs go side by side, each against its own server, to keep the test short.
    for (const ScaleCase& c : cases) {
        testsupport::FakeGiteaOptions options;
        // Enough handler threads for every request the program may have in flight, so the
        // server itself never caps the concurrency it measures.
        options.worker_threads = 64;
        options.record_bodies = false;
        servers.push_back(std::make_unique<FakeGitea>(options));
        servers.back()->start();
        runs.push_back(
            testsupport::start_process(command(c, dir, *servers.back()),
                                       testsupport::run_options(dir.path(), robustness::LONG_RUN)));
    }

    for (std::size_t n = 0; n < cases.size(); ++n) {
        const ScaleCase& c = cases[n];
        SCOPED_TRACE(c.name);
        const FakeGitea& server = *servers[n];
        const testsupport::RunResult result = runs[n].wait();
        ASSERT_EQ(result.exit_code, 0) << result.describe();
        testsupport::expect_only_summary(result);

        const auto counts = robustness::count_messages(testsupport::outcome_records(result));
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < URL_COUNT; ++i) {
            const std::string expected =
                "INFO " + testsupport::created_record("ferolan/" + name_of(i));
            const auto found = counts.find(expected);
            const std::size_t seen = found == counts.end() ? 0 : found->second;
            if (seen != 1 && ++wrong <= 5) {
                ADD_FAILURE() << "\"" << expected << "\" logged " << seen << " times";
            }
        }
        EXPECT_EQ(counts.size(), URL_COUNT) << "records other than the expected ones";
        EXPECT_EQ(server.migration_count(), URL_COUNT);
        EXPECT_EQ(server.repositories().size(), URL_COUNT);

        const std::size_t jobs = c.jobs.value_or(10U);
        const std::size_t peak = robustness::peak_requests_in_flight(server.migrations(), HELD);
        EXPECT_LE(peak, jobs);
        // The requests did overlap: the bound was kept by a concurrent run, not a serial one.
        EXPECT_GE(peak, 2U);
    }
}

} // namespace

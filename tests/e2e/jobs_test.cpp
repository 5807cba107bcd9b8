// SPDX-License-Identifier: MIT
// How many requests run at once and in which order they leave: a fixed set of --jobs workers
// takes the distinct entries in list order.

#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/record_checks.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::string E = "https://example.com/jobs/";

using namespace std::chrono_literals;

// The most migrations the server held at once, from when each arrived to when it was answered.
std::size_t peak_in_flight(const std::vector<testsupport::RecordedRequest>& requests) {
    // Counted by the server as each request arrived, each leaving the count before its reply is
    // written: a request sent after a reply came back never counts beside it, however late the
    // server's thread records that it finished writing.
    std::size_t peak = 0;
    for (const testsupport::RecordedRequest& request : requests) {
        peak = std::max(peak, request.in_flight_at_arrival);
    }
    return peak;
}

TEST(Jobs, one_job_sends_the_distinct_entries_one_after_the_other_in_list_order) {
    // The server holds every reply this long, so a request that arrives sooner after the one
    // before it was sent before that one's reply.
    constexpr std::chrono::milliseconds HELD{200};
    const std::string slow = "slow-" + std::to_string(HELD.count()) + "-";
    const testsupport::TempDir dir;
    std::string file;
    std::vector<std::string> expected;
    for (const char* name : {"m", "c", "x", "a", "q", "b"}) {
        file += E + slow + name + "\n";
        expected.push_back(slow + name);
    }
    // A repeat stays at its first place; the command line's entries come after the file's.
    file += E + slow + "c\n";
    dir.write_file("list.txt", file);
    for (const char* name : {"z", "d"}) {
        expected.push_back(slow + name);
    }
    testsupport::FakeGitea server;
    server.start();

    const testsupport::RunResult result =
        testsupport::run_process(testsupport::RunArguments(server.base_url())
                                     .jobs(1)
                                     .list_file("list.txt")
                                     .urls({E + slow + "z", E + slow + "d", E + slow + "m"})
                                     .argv(),
                                 testsupport::run_options(dir.path()));

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_EQ(testsupport::outcome_records(result).size(), expected.size());
    const std::vector<testsupport::RecordedRequest> requests = server.migrations();
    std::vector<std::string> arrived;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        arrived.push_back(requests[i].repo_name);
        if (i > 0) {
            EXPECT_GE(requests[i].arrived.steady - requests[i - 1].arrived.steady, HELD)
                << requests[i].repo_name << " was sent before the reply to the one before";
        }
    }
    EXPECT_EQ(arrived, expected);
}

TEST(Jobs, more_jobs_than_entries_runs_them_all_and_ends) {
    const std::vector<std::string> cases = {"4294967295", "18446744073709551616"};
    // Both at once, each with its own server.
    std::vector<std::unique_ptr<testsupport::FakeGitea>> servers;
    std::vector<testsupport::RunningProcess> runs;
    for (const std::string& jobs : cases) {
        servers.push_back(std::make_unique<testsupport::FakeGitea>());
        servers.back()->start();
        std::vector<std::string> urls;
        urls.reserve(50);
        for (int i = 0; i < 50; ++i) {
            urls.push_back(E + "many-" + std::to_string(i));
        }
        // Past what a std::size_t holds too, so given as typed.
        runs.push_back(
            testsupport::start_process(testsupport::RunArguments(servers.back()->base_url())
                                           .add({"-j", jobs})
                                           .urls(urls)
                                           .argv(),
                                       testsupport::run_options()));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i]);
        const testsupport::RunResult result = runs[i].wait();
        ASSERT_EQ(result.exit_code, 0) << result.describe();
        testsupport::expect_only_summary(result);
        EXPECT_EQ(testsupport::outcome_records(result).size(), 50U);
        EXPECT_EQ(servers[i]->repositories().size(), 50U);
    }
}

TEST(Jobs, auto_stays_within_its_ceiling_and_ends_every_entry) {
    struct Case {
        std::string jobs;
        std::string prefix;
        std::size_t ceiling;
        std::size_t entries;
    };
    // The second server fails every clone, which brings the limit down to one and holds it.
    const std::vector<Case> cases = {{"auto:3", "slow-30-", 3, 40},
                                     {"auto", "status-500-", 64, 30}};
    std::vector<std::unique_ptr<testsupport::FakeGitea>> servers;
    std::vector<testsupport::RunningProcess> runs;
    for (const Case& c : cases) {
        servers.push_back(std::make_unique<testsupport::FakeGitea>());
        servers.back()->start();
        std::vector<std::string> urls;
        for (std::size_t i = 0; i < c.entries; ++i) {
            urls.push_back(E + c.prefix + std::to_string(i));
        }
        runs.push_back(
            testsupport::start_process(testsupport::RunArguments(servers.back()->base_url())
                                           .add({"-j", c.jobs})
                                           .urls(urls)
                                           .argv(),
                                       testsupport::run_options()));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].jobs);
        const testsupport::RunResult result = runs[i].wait();
        ASSERT_EQ(result.exit_code, 0) << result.describe();
        EXPECT_EQ(testsupport::outcome_records(result).size(), cases[i].entries);
        const std::vector<testsupport::RecordedRequest> requests = servers[i]->migrations();
        EXPECT_EQ(requests.size(), cases[i].entries);
        EXPECT_LE(peak_in_flight(requests), cases[i].ceiling);
    }
}

TEST(Jobs, under_auto_a_first_signal_stops_the_workers_waiting_for_their_turn) {
    // auto:16 starts 16 workers and lets 4 of them in: the others wait when the signal comes.
    std::vector<std::string> urls;
    urls.reserve(16);
    for (int i = 0; i < 16; ++i) {
        urls.push_back(E + "slow-3000-w" + std::to_string(i));
    }
    testsupport::FakeGitea server;
    server.start();
    testsupport::RunningProcess process = testsupport::start_process(
        testsupport::RunArguments(server.base_url()).add({"-j", "auto:16"}).urls(urls).argv(),
        testsupport::run_options());
    ASSERT_TRUE(server.wait_for_migrations(4, 60s));
    process.send_signal(SIGINT);
    const testsupport::RunResult result = process.wait();
    EXPECT_EQ(result.exit_code, 128 + SIGINT) << result.describe();
    EXPECT_EQ(server.migration_count(), 4U);
    EXPECT_EQ(testsupport::outcome_records(result).size(), 4U);
}

} // namespace

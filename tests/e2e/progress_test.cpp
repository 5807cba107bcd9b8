// SPDX-License-Identifier: MIT
// The progress report of a whole run, against the clock: a partial share each round while
// some repositories are pending, and "Ready: 100%" one round after the last one finished.

#include "tests/support/expected_records.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using testsupport::FakeGitea;
using testsupport::TempDir;

const std::string E = "https://example.com/owner/";

// The monitor reports a round (5 s) after its last snapshot, which follows the last finished
// request by up to one more round. The slack covers process start-up and exit, slower under
// sanitizers.
constexpr auto ROUND = 5s;
constexpr auto SLACK = 2s;

// The partial percentages ("Ready: N%", 0 < N < 100) of a run's log, in order.
std::vector<int> partial_percentages(const std::vector<testsupport::LogRecord>& records) {
    std::vector<int> values;
    for (const testsupport::LogRecord& r : records) {
        const std::optional<int> value = testsupport::ready_percentage(r.message);
        if (value && *value != 100) {
            values.push_back(*value);
        }
    }
    return values;
}

struct ProgressRun {
    testsupport::RunResult result;
    // From the server's last finished reply to the program's exit.
    std::chrono::milliseconds after_last_reply{0};
};

ProgressRun run_ferolan(const TempDir& dir, const FakeGitea& server,
                        const std::vector<std::string>& urls) {
    ProgressRun run{testsupport::run_process(
        testsupport::RunArguments(server.base_url()).urls(urls).argv(),
        testsupport::with_program_progress_round(testsupport::run_options(dir.path())))};
    const auto ended = std::chrono::steady_clock::now();
    if (const auto last = server.last_reply_finished()) {
        run.after_last_reply =
            std::chrono::duration_cast<std::chrono::milliseconds>(ended - last->steady);
    }
    return run;
}

TEST(Progress, reports_only_the_end_one_round_after_a_single_fast_repository) {
    const TempDir dir;
    FakeGitea server;
    server.start();

    const ProgressRun run = run_ferolan(dir, server, {E + "fast"});

    EXPECT_EQ(run.result.exit_code, 0) << run.result.describe();
    const std::vector<testsupport::LogRecord> outcomes = testsupport::outcome_records(run.result);
    EXPECT_EQ(outcomes, (std::vector<testsupport::LogRecord>{
                            {"INFO", testsupport::created_record("ferolan/fast")}}));
    const auto log = testsupport::parse_log(run.result.out).records;
    EXPECT_EQ(partial_percentages(log), std::vector<int>{}) << run.result.out;
    EXPECT_GE(run.after_last_reply, ROUND);
    EXPECT_LE(run.after_last_reply, 2 * ROUND + SLACK);
    EXPECT_GE(run.result.duration, ROUND);
    EXPECT_LE(run.result.duration, 2 * ROUND + SLACK);
}

TEST(Progress, repeats_the_partial_share_each_round_while_a_slow_repository_is_pending) {
    const TempDir dir;
    FakeGitea server;
    server.start();

    // Three of four finish at once; the slow one keeps the run at 75% for at least two rounds.
    const ProgressRun run =
        run_ferolan(dir, server, {E + "slow-12000-late", E + "a", E + "b", E + "c"});

    EXPECT_EQ(run.result.exit_code, 0) << run.result.describe();
    EXPECT_EQ(testsupport::outcome_records(run.result).size(), 4U) << run.result.out;
    const std::vector<int> partial =
        partial_percentages(testsupport::parse_log(run.result.out).records);
    EXPECT_GE(std::count(partial.begin(), partial.end(), 75), 2) << run.result.out;
    EXPECT_GE(run.after_last_reply, ROUND);
    EXPECT_LE(run.after_last_reply, 2 * ROUND + SLACK);
}

} // namespace

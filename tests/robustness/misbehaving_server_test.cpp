// SPDX-License-Identifier: MIT
// Servers that break off, stall, flood or dawdle: each affected repository gets exactly one
// record, the others are unaffected, and the run always ends.

#include "core/net/curl_handle.hpp"
#include "core/repo_creator.hpp"
#include "tests/support/expected_records.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/record_checks.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using testsupport::FakeGitea;

const std::string BASE = "https://github.com/misbehaving/";

TEST(MisbehavingServer, each_fault_costs_only_its_own_repository_one_record) {
    const testsupport::TempDir dir;
    FakeGitea server;
    server.start();
    // What the server said is the Replies and Redirects tests' business; here it breaks off,
    // floods or dawdles.
    // clang-format off
    std::vector<testsupport::ExpectedRecord> expected = {
        {"drop-one", "ERROR", testsupport::connection_failure_record(BASE + "drop-one", "Empty reply from server")},
        {"dropmid-one", "ERROR", testsupport::connection_failure_record(BASE + "dropmid-one", "transfer closed with ")},
        {"big-one", "ERROR", testsupport::cant_create_record("big-one", 500, "{")},
        {"trickle-40-one", "INFO", testsupport::created_record("ferolan/trickle-40-one")},
        {"slow-1500-one", "INFO", testsupport::created_record("ferolan/slow-1500-one")},
    };
    // clang-format on
    // Healthy repositories around the faulty ones, whose requests overlap theirs.
    for (int i = 0; i < 20; ++i) {
        const std::string name = "healthy-" + std::to_string(i);
        expected.push_back({name, "INFO", testsupport::created_record("ferolan/" + name)});
    }
    std::vector<std::string> urls;
    urls.reserve(expected.size());
    for (const testsupport::ExpectedRecord& e : expected) {
        urls.push_back(BASE + e.repository);
    }

    const testsupport::RunResult result = testsupport::run_process(
        testsupport::RunArguments(server.base_url()).wait(0).urls(urls).argv(),
        testsupport::run_options(dir.path()));

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    testsupport::expect_only_summary(result);
    const std::vector<testsupport::LogRecord> records = testsupport::outcome_records(result);
    testsupport::expect_one_record_each(records, expected);
    for (const testsupport::LogRecord& record : records) {
        if (record.message.starts_with(testsupport::cant_create_record("big-one", 500))) {
            // The whole 10 MiB body is reported, not cut off or lost.
            EXPECT_GT(record.message.size(), 10U * 1024 * 1024);
            EXPECT_TRUE(record.message.ends_with("/api/swagger\"}"));
        }
    }
    // One request per repository: nothing is retried.
    std::map<std::string, int> requests;
    for (const auto& request : server.migrations()) {
        ++requests[request.repo_name];
    }
    EXPECT_EQ(requests.size(), expected.size());
    for (const auto& [name, count] : requests) {
        EXPECT_EQ(count, 1) << name;
    }
}

// One transfer made in this process, with time-outs too short for a program run.
struct TransferCase {
    std::string name;
    std::string repository;
    core::TransferSettings settings;
    // The start of the one record.
    std::string head;
    // The transfer must take at least this long (it ends at a time-out).
    std::chrono::milliseconds at_least{0};
};

core::TransferSettings total_timeout(std::chrono::milliseconds limit) {
    core::TransferSettings settings;
    settings.total_timeout = limit;
    return settings;
}

core::TransferSettings max_body_size(std::size_t limit) {
    core::TransferSettings settings;
    settings.max_body_size = limit;
    return settings;
}

TEST(MisbehavingServer, a_transfer_the_server_draws_out_ends_unknown_at_its_limit) {
    // clang-format off
    const std::vector<TransferCase> cases = {
        {"never_answers", "stall-one", total_timeout(2s), testsupport::connection_failure_record(BASE + "stall-one", "Operation timed out after "), 2s},
        // About thirty pieces a second apart: far longer than the limit.
        {"trickles_past_the_limit", "trickle-1000-one", total_timeout(2s), testsupport::connection_failure_record(BASE + "trickle-1000-one", "Operation timed out after "), 2s},
        {"sends_too_much", "big-one", max_body_size(std::size_t{1024} * 1024), testsupport::connection_failure_record(BASE + "big-one", "the reply body is larger than 1048576 bytes")},
    };
    // clang-format on
    const core::CurlGlobal curl;
    FakeGitea server;
    server.start();
    for (const TransferCase& c : cases) {
        SCOPED_TRACE(c.name);
        const core::RepositoryCreator sut(server.base_url(),
                                          core::Headers{{"Authorization", "token x"}}, c.settings);
        const auto start = std::chrono::steady_clock::now();
        const core::Outcome outcome =
            sut.create_repository_mirror(BASE + c.repository, std::nullopt, std::nullopt);
        const auto took = std::chrono::steady_clock::now() - start;

        // The request reached the server, which may have acted on it.
        EXPECT_EQ(outcome.judgement.kind, core::OutcomeKind::unknown);
        EXPECT_TRUE(outcome.record.starts_with(c.head)) << outcome.record;
        // libcurl keeps time in whole milliseconds and may end a transfer a fraction of one
        // before the limit as this clock sees it.
        EXPECT_GE(took, c.at_least - 100ms);
        // Ends at its limit, not at the server's pleasure (the stall lasts until stop()).
        EXPECT_LT(took, c.at_least + 20s);
    }
}

} // namespace

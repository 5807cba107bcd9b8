// SPDX-License-Identifier: MIT
// --check, whose exit status tells a script whether every entry ended done, and -q/--quiet, which
// leaves out what needs no look, so that a nightly run with nothing new writes nothing.

#include "tests/support/expected_records.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/report_lines.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using testsupport::FakeGitea;
using testsupport::LogRecord;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

const std::string E = "https://example.com/owner/";
const std::string REPORT = "report.jsonl";

// Makes the fake hold ferolan/NAME for each name: a mirror of E + NAME, or a repository that is
// no mirror.
void hold(FakeGitea& server, const Strings& mirrors, const Strings& not_mirrors) {
    for (const std::string& name : mirrors) {
        ASSERT_TRUE(server.hold({.owner = "ferolan",
                                 .name = name,
                                 .mirror = true,
                                 .original_url = E + name,
                                 .mirror_interval = "347h0m0s"}));
    }
    for (const std::string& name : not_mirrors) {
        server.add_repository("ferolan", name);
    }
}

TEST(Check, a_completed_run_ends_3_when_an_entry_did_not_end_done) {
    struct Row {
        std::string what;
        Strings names;
        bool check = true;
        int status;
        // What the fake holds before the run, as ferolan/NAME.
        Strings mirrors = {};
        Strings not_mirrors = {};
        // Standard output is a full disk.
        bool log_lost = false;
    };
    // clang-format off
    const std::vector<Row> rows = {
        {.what = "every entry created", .names = {"one", "two"}, .status = 0},
        {.what = "a mirror of the same source already there counts as done", .names = {"one", "mirrored"}, .status = 0, .mirrors = {"mirrored"}},
        {.what = "one server error", .names = {"one", "status-500-x"}, .status = 3},
        {.what = "one name taken by another repository", .names = {"one", "taken"}, .status = 3, .not_mirrors = {"taken"}},
        {.what = "without --check, a server error leaves a completed run 0", .names = {"one", "status-500-x"}, .check = false, .status = 0},
        // A status that already means something wins over 3.
        {.what = "Gitea refusing the whole run", .names = {"status-401-x", "two"}, .status = 1},
        {.what = "a lost log", .names = {"status-500-x"}, .status = 1, .log_lost = true},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const TempDir dir;
        FakeGitea server;
        server.start();
        hold(server, row.mirrors, row.not_mirrors);
        Strings urls;
        for (const std::string& name : row.names) {
            urls.push_back(E + name);
        }
        testsupport::RunOptions options = testsupport::run_options(dir.path());
        if (row.log_lost) {
            options.stdout_file = "/dev/full";
        }
        const testsupport::RunResult result =
            testsupport::run_process(testsupport::RunArguments(server.base_url())
                                         .jobs(1)
                                         .wait(0)
                                         .add(row.check ? Strings{"--check"} : Strings{})
                                         .urls(urls)
                                         .argv(),
                                     options);
        EXPECT_EQ(result.exit_code, row.status) << result.describe();
        // The status is all --check adds: the summary is there as ever.
        EXPECT_NE(result.err.find("Summary: "), std::string::npos) << result.err;
    }
}

// The run of `urls` into the organisation "org" against `server`, one worker, its report in
// `dir`.
testsupport::RunResult run_into_org(const FakeGitea& server, const TempDir& dir,
                                    const Strings& urls, const Strings& more) {
    return testsupport::run_process(testsupport::RunArguments(server.base_url())
                                        .add({"-g", "org"})
                                        .jobs(1)
                                        .wait(0)
                                        .report(REPORT)
                                        .add(more)
                                        .urls(urls)
                                        .argv(),
                                    testsupport::run_options(dir.path()));
}

TEST(Quiet, a_nightly_run_with_nothing_new_writes_nothing) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    const Strings urls = {E + "one", E + "two.git", "https://me:pw@example.com/owner/three"};
    const testsupport::RunResult first = run_into_org(server, dir, urls, {"--skip-existing"});
    ASSERT_EQ(first.exit_code, 0) << first.describe();

    const testsupport::RunResult second =
        run_into_org(server, dir, urls, {"--skip-existing", "-q"});

    EXPECT_EQ(second.exit_code, 0) << second.describe();
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
    // The report is for scripts, not for the eye: it still says what became of every entry.
    const auto report = testsupport::report_by_url(dir.path() / REPORT);
    EXPECT_EQ(report.size(), urls.size());
    for (const auto& [url, line] : report) {
        SCOPED_TRACE(url);
        EXPECT_EQ(line["outcome"], "already_mirrored") << line;
    }
}

TEST(Quiet, keeps_created_repositories_failures_and_the_summary_of_a_run_not_all_done) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    ASSERT_TRUE(server.hold({.owner = "org",
                             .name = "mirrored",
                             .mirror = true,
                             .original_url = E + "mirrored",
                             .mirror_interval = "347h0m0s"}));
    const std::string failing = E + "status-500-x";

    // Without --skip-existing: the mirror already there is found by its 409.
    const testsupport::RunResult result =
        run_into_org(server, dir, {E + "new", E + "mirrored", failing}, {"--quiet"});

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    const testsupport::ParsedLog log = testsupport::parse_log(result.out);
    EXPECT_EQ(log.rest, "");
    ASSERT_EQ(log.records.size(), 2U) << result.out;
    EXPECT_EQ(log.records[0], (LogRecord{"INFO", testsupport::created_record("org/new")}));
    EXPECT_EQ(log.records[1].level, "ERROR");
    EXPECT_EQ(log.records[1].message.rfind(testsupport::cant_create_record(
                                               "status-500-x", 500, R"({"message":"fake failure")"),
                                           0),
              0)
        << log.records[1].message;
    EXPECT_EQ(result.err.rfind("Summary: 3 entries: 1 created, ", 0), 0) << result.err;
    EXPECT_NE(result.err.find("  server error (500) " + failing + ": fake failure\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(testsupport::report_by_url(dir.path() / REPORT).at(E + "mirrored")["outcome"],
              "already_mirrored");
}

} // namespace

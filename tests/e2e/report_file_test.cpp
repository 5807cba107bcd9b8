// SPDX-License-Identifier: MIT
// The --report file seen from outside: when the last run's report is replaced, and what the
// run says when a report cannot be written whole.

#include "tests/support/fake_gitea.hpp"
#include "tests/support/fake_github.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;
using testsupport::FakeGitea;
using testsupport::FakeGitHub;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

const std::string E = "https://example.com/owner/";

using testsupport::read_file;

testsupport::RunResult run(const FakeGitea& gitea, const Strings& arguments,
                           const std::filesystem::path& cwd = {}) {
    return testsupport::run_process(
        testsupport::RunArguments(gitea.base_url()).add(arguments).argv(),
        testsupport::run_options(cwd));
}

TEST(Report, is_replaced_only_once_the_first_request_is_about_to_be_sent) {
    FakeGitHub github;
    github.start();
    FakeGitea gitea;
    gitea.start();
    const TempDir dir;
    // A well-formed report line for a repository that no case migrates, so the word "earlier" can
    // only come from the old file.
    const std::string last_run = R"({"url":")" + E + R"(earlier","outcome":"created"})" + "\n";
    struct Case {
        const char* what;
        Strings arguments;
        int exit_code;
        // Whether the old report must be gone after the run. It is separate from the exit code,
        // because the dry run exits with 0 and still has to leave the file alone.
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"a discovery that fails", {"--api", github.base_url(), "--account", "ghost"}, 1, false},
        {"a dry run", {"--dry-run", "-u", E + "one"}, 0, false},
        {"a run that sends its requests", {"-u", E + "one"}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, so no case depends on what the one before it left behind.
        dir.write_file("report.jsonl", last_run + last_run);
        Strings arguments = {"--report", "report.jsonl"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const testsupport::RunResult result = run(gitea, arguments, dir.path());
        EXPECT_EQ(result.exit_code, c.exit_code) << result.describe();
        const std::string report = read_file(dir.path() / "report.jsonl");
        if (c.replaced) {
            // The new address alone would also be found if the run had appended to the old file;
            // the missing "earlier" shows that the old lines were dropped.
            EXPECT_EQ(report.find("earlier"), std::string::npos) << report;
            EXPECT_THAT(report, HasSubstr(E + "one"));
        } else {
            // Both old lines must survive byte for byte, which rules out truncating the file early
            // as well as adding to it.
            EXPECT_EQ(report, last_run + last_run);
        }
    }
}

TEST(Report, that_another_run_holds_is_refused_at_once_before_anything_is_sent) {
    using namespace std::chrono_literals;
    FakeGitea gitea;
    gitea.start();
    const TempDir dir;
    // Held mid-run: its one migration is answered only after a long while.
    testsupport::RunningProcess holder = testsupport::start_process(
        testsupport::RunArguments(gitea.base_url())
            .add({"--report", "report.jsonl", "-u", E + "slow-600000-held"})
            .argv(),
        testsupport::run_options(dir.path()));
    ASSERT_TRUE(gitea.wait_for_migrations(1, 30s));
    const std::size_t requests = gitea.request_count();
    const std::vector<Strings> rivals = {
        {"--report", "report.jsonl", "-u", E + "rival"},
        {"--continue", "report.jsonl", "--report", "rival.jsonl", "-u", E + "rival"},
        {"--continue", "report.jsonl", "--report", "report.jsonl", "-u", E + "rival"},
    };
    for (const Strings& arguments : rivals) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const testsupport::RunResult rival = run(gitea, arguments, dir.path());
        EXPECT_EQ(rival.exit_code, 1) << rival.describe();
        EXPECT_EQ(rival.err, "ferolan: error: report file 'report.jsonl' is in use by another run "
                             "of ferolan; nothing was sent\n");
        EXPECT_EQ(gitea.request_count(), requests);
    }
    ASSERT_TRUE(holder.send_signal(SIGKILL));
    static_cast<void>(holder.wait());
    // Once the run that held it is gone, the report is free again.
    const testsupport::RunResult after = run(gitea, rivals.front(), dir.path());
    EXPECT_EQ(after.exit_code, 0) << after.describe();
}

TEST(Report, that_cannot_be_written_whole_is_called_incomplete_and_fails_the_run) {
    FakeGitea gitea;
    gitea.start();
    // Every migration is answered with 422, so each of the twelve repositories below becomes a
    // failure for the summary to list.
    gitea.script_all({{.status = 422}});
    Strings arguments = {"--report", "/dev/full", "-u"};
    // Twelve failures are more than the summary prints: ten are listed and the remaining two
    // become "… and 2 more", the line that mentions the report file.
    for (int i = 0; i < 12; ++i) {
        arguments.push_back(E + "r" + std::to_string(i));
    }
    const testsupport::RunResult result = run(gitea, arguments);
    EXPECT_EQ(result.exit_code, 1) << result.describe();
    // Taken from the C library instead of spelled out, so the expected text follows the platform's
    // wording.
    const std::string reason = std::strerror(ENOSPC);
    EXPECT_THAT(result.err, HasSubstr("  … and 2 more; /dev/full is incomplete: " + reason + "\n"));
    // An incomplete report must not also be offered as the place to read the rest.
    EXPECT_THAT(result.err, ::testing::Not(HasSubstr("see /dev/full")));
    // The error has to be the very last thing on standard error, after the summary with its
    // "incomplete" note.
    EXPECT_THAT(result.err,
                ::testing::EndsWith(
                    "ferolan: error: cannot write report file '/dev/full': " + reason + "\n"));
}

} // namespace

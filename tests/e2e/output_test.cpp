// SPDX-License-Identifier: MIT
// Where the log goes: a standard output that cannot take it (a full disk, a pipe nobody reads),
// one closed at start, and NO_COLOR.

#include "tests/support/expected_records.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/record_checks.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using testsupport::FakeGitea;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

// Runs the program against a fake Gitea while its standard output is full, broken, closed or
// plain, and checks what becomes of the run. Each test starts its own server, builds the arguments
// with command and changes only the run's options or, for the pipe, wraps the arguments in a
// shell. A log that fails while being written must cost the run its exit code but none of its
// migrations, while an output closed from the start counts as success.
const std::string E = "https://example.com/owner/";

// The program's argv for `urls` against `server`, then `more`.
Strings command(const FakeGitea& server, const Strings& urls, const Strings& more = {}) {
    return testsupport::RunArguments(server.base_url()).urls(urls).add(more).argv();
}

TEST(Output, a_log_that_cannot_be_written_lets_every_request_end_then_fails_the_run) {
    struct Case {
        std::string name;
        // The run's argv and options, given the program's.
        std::function<RunResult(const Strings&, RunOptions)> run;
        // The system's own text for the failed write, which ends the program's error line.
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a full disk",
         [](const Strings& argv, RunOptions options) {
             // This device opens normally and fails each write for lack of space, so the error
             // comes from writing the log, not from opening it.
             options.stdout_file = "/dev/full";
             return testsupport::run_process(argv, options);
         },
         "No space left on device"},
        // The reader is gone long before "Ready: 100%", a whole round of the program's after
        // the last reply. Killed by SIGPIPE, the program would exit with 141.
        {"a pipe nobody reads",
         [](const Strings& argv, const RunOptions& options) {
             // The last "bash" becomes $0, so the program's arguments start at $1 and "$@" passes
             // them on unsplit. `true` exits without reading. The shell would otherwise return the
             // status of `true`, which is 0; PIPESTATUS[0] is the program's.
             Strings shell = {"bash", "-c", R"("$@" | true; exit "${PIPESTATUS[0]}")", "bash"};
             shell.insert(shell.end(), argv.begin(), argv.end());
             return testsupport::run_process(shell,
                                             testsupport::with_program_progress_round(options));
         },
         "Broken pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGitea server;
        server.start();

        const RunResult result =
            c.run(command(server, {E + "one", E + "two", E + "three"}, {"-j", "1"}),
                  testsupport::run_options());

        EXPECT_EQ(result.exit_code, 1) << result.describe();
        // All three migrations were sent and carried out although their records could not be
        // written.
        EXPECT_EQ(server.migration_count(), 3U);
        EXPECT_EQ(server.repositories().size(), 3U);
        const Strings lines = testsupport::split_lines(result.err);
        // Takes everything from the first error line to the end. Comparing that with a single line
        // proves that the error comes once and last; with no such line the list is empty and the
        // comparison fails.
        const Strings errors(
            std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.starts_with("ferolan: "); }),
            lines.end());
        EXPECT_EQ(
            errors,
            Strings{"ferolan: error: the log could not be written to standard output: " + c.reason})
            << result.err;
        EXPECT_TRUE(result.err.starts_with("Summary: ")) << result.err;
    }
}

TEST(Output, a_dry_run_whose_plan_cannot_be_written_fails_like_a_run) {
    FakeGitea server;
    server.start();
    RunOptions options = testsupport::run_options();
    options.stdout_file = "/dev/full";

    const RunResult result =
        testsupport::run_process(command(server, {E + "one", E + "two"}, {"--dry-run"}), options);

    EXPECT_EQ(result.exit_code, 1) << result.describe();
    // The whole of standard error: unlike the real run above, a dry run puts no summary before the
    // error.
    EXPECT_EQ(result.err, "ferolan: error: the log could not be written to standard output: No "
                          "space left on device\n");
    // The dry run asked what the server holds, and changed nothing there.
    EXPECT_EQ(testsupport::requests_other_than_get(server.requests()), std::vector<std::string>{});
}

TEST(Output, a_standard_output_closed_at_start_takes_no_file_or_socket_of_the_run) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    RunOptions options = testsupport::run_options(dir.path());
    // A new file or socket gets the lowest free descriptor. With 1 free at start, the report or a
    // connection to the server could land on it and receive the log's text.
    options.close_stdout = true;

    const RunResult result = testsupport::run_process(
        command(server, {E + "one", E + "two"}, {"--report", "report.jsonl"}), options);

    // Not an error, in contrast to the full disk: the run succeeds and still gives its summary.
    EXPECT_EQ(result.exit_code, 0) << result.describe();
    testsupport::expect_only_summary(result);
    EXPECT_EQ(server.migration_count(), 2U);
    EXPECT_EQ(server.repositories().size(), 2U);
    // Given descriptor 1, the report would hold the log's records too.
    const std::string report = testsupport::read_file(dir.path() / "report.jsonl");
    const Strings lines = testsupport::split_lines(report);
    EXPECT_EQ(lines.size(), 2U) << report;
    for (const std::string& line : lines) {
        // With exceptions turned off, a line that is not JSON parses to a discarded value, which
        // is no object, so the check fails and prints the line instead of throwing.
        EXPECT_TRUE(nlohmann::json::parse(line, nullptr, false).is_object()) << line;
    }
}

TEST(Output, NO_COLOR_set_and_not_empty_writes_the_log_without_escape_sequences) {
    struct Case {
        // An empty value must act like an unset one and keep the colours.
        std::string no_colour;
        bool coloured;
    };
    // Unset, the variable is left out of every other run.
    const std::vector<Case> cases = {{"1", false}, {"", true}};
    // Takes in the separator after the time, so that what follows a match begins with the level
    // and no longer depends on the clock.
    const std::regex time_prefix(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d \| )");
    for (const Case& c : cases) {
        SCOPED_TRACE("NO_COLOR=" + c.no_colour);
        FakeGitea server;
        server.start();
        RunOptions options = testsupport::run_options();
        options.env["NO_COLOR"] = c.no_colour;

        const RunResult result =
            testsupport::run_process(command(server, {E + "project"}), options);

        EXPECT_EQ(result.exit_code, 0) << result.describe();
        testsupport::expect_only_summary(result);
        // Checks both directions: "1" allows no escape character at all, while the empty value
        // requires at least one.
        EXPECT_EQ(result.out.find('\x1b') != std::string::npos, c.coloured) << result.out;
        if (c.coloured) {
            EXPECT_EQ(testsupport::parse_log(result.out).rest, "") << result.out;
        }
        // Stripped in both cases, since an escape sequence at the start of a line would keep the
        // anchored pattern from matching. The text must then be the same with and without colour.
        const Strings lines = testsupport::split_lines(testsupport::strip_ansi(result.out));
        Strings tails;
        for (const std::string& line : lines) {
            std::smatch time;
            EXPECT_TRUE(std::regex_search(line, time, time_prefix)) << line;
            tails.push_back(time.suffix());
        }
        // The parentheses around the list keep the macro from splitting it at its comma.
        EXPECT_EQ(tails, (Strings{"INFO | " + testsupport::created_record("ferolan/project"),
                                  "INFO | Ready: 100%"}))
            << result.out;
    }
}

} // namespace

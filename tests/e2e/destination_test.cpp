// SPDX-License-Identifier: MIT
// The check of the token and the owner before the first migration: a refusal or a server out of
// reach ends the run with one line and nothing sent, a check the server cannot answer is said
// once and the run goes on, and the token's login it reads settles a 409 without -g.

#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using testsupport::FakeGitea;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

// Each test runs the built program as a child process against a loopback server or a refusing
// port, lets it end, and then compares its exit, its output, the report file and the requests that
// arrived. A server is started before its address goes into the arguments, and its record is read
// only after the process is gone, so the record is complete by then. The tests in which a run can
// stop at the check plant LAST_REPORT first and compare the file's bytes afterwards; the 409 test
// plants nothing and parses the report that the run itself writes.
const std::string E = "https://example.com/owner/";
const std::string REPORT = "report.jsonl";
// What a report holds from a run before; a run that ends at the check leaves it.
const std::string LAST_REPORT = "{\"the\":\"last run\"}\n";

using testsupport::read_file;

// "METHOD PATH" of each request the server received that is no migration, in arrival order.
Strings reads_of(const FakeGitea& server) {
    Strings reads;
    for (const testsupport::RecordedRequest& request : server.requests()) {
        // The whole path is compared, so a lookup such as /api/v1/repos/ferolan/dup stays in the
        // list although it starts alike.
        if (request.path != "/api/v1/repos/migrate") {
            reads.push_back(request.method + " " + request.path);
        }
    }
    return reads;
}

TEST(Destination, is_checked_before_the_first_migration) {
    // The defaults describe a run that exits with 0, prints nothing before its summary and
    // migrates nothing, so a case that goes on has to set its two migrations itself. Designated
    // initialisers must follow the order of these members.
    struct Case {
        std::string name;
        testsupport::FakeGiteaOptions options = {};
        std::string token = "any-token";
        Strings arguments = {};
        int exit_code = 0;
        // Standard error whole, "URL" standing for the server's address; for a run that goes on,
        // the lines before its summary.
        std::string err = {};
        Strings reads = {};
        std::size_t migrations = 0;
    };
    // Only this server is told which token to accept; the cases that leave the option alone get
    // through with "any-token".
    testsupport::FakeGiteaOptions right_token;
    right_token.token = "the-right-token";
    testsupport::FakeGiteaOptions no_read_user;
    no_read_user.read_user_scope = false;
    const Strings user = {"GET /api/v1/user"};
    // The two -g cases show the order of the owner lookup: the name is asked for as a user first,
    // and as an organisation only after that misses. "org" is answered by the first lookup,
    // "nosuch" by neither, and only then does the run end.
    const std::vector<Case> cases = {
        {.name = "a wrong token",
         .options = right_token,
         .token = "a-wrong-token",
         .exit_code = 1,
         .err = "ferolan: error: Gitea at URL refused the token (401: user does not exist [uid: "
                "0, name: ]); check -t/GITEA_TOKEN and that the token has the write:repository "
                "scope\n",
         .reads = user},
        {.name = "a group that does not exist",
         .arguments = {"-g", "nosuch"},
         .exit_code = 1,
         .err = "ferolan: error: Gitea at URL has no user or organisation named nosuch (check "
                "-g)\n",
         .reads = {"GET /api/v1/user", "GET /api/v1/users/nosuch", "GET /api/v1/orgs/nosuch"}},
        {.name = "a token that may not read its user",
         .options = no_read_user,
         .err = "ferolan: warning: the token and the owner were not checked first: the token may "
                "not read its user (403: token does not have at least one of required scope(s): "
                "[read:user]); going on\n",
         .reads = user,
         .migrations = 2},
        {.name = "an organisation",
         .arguments = {"-g", "org"},
         .reads = {"GET /api/v1/user", "GET /api/v1/users/org"},
         .migrations = 2},
        {.name = "the token's own user", .reads = user, .migrations = 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory and a new server for each case, so neither the report nor the request
        // counts carry over from the case before.
        const TempDir dir;
        dir.write_file(REPORT, LAST_REPORT);
        FakeGitea server(c.options);
        server.start();

        const testsupport::RunResult result =
            testsupport::run_process(testsupport::RunArguments(server.base_url(), c.token)
                                         .add(c.arguments)
                                         .report(REPORT)
                                         .urls({E + "one", E + "two"})
                                         .argv(),
                                     testsupport::run_options(dir.path()));

        EXPECT_EQ(result.exit_code, c.exit_code) << result.describe();
        std::string err = c.err;
        // Only the first "URL" is replaced, which is enough as no expected text holds more than
        // one. A text without it, such as the empty one, is left as it is.
        if (const auto at = err.find("URL"); at != std::string::npos) {
            err.replace(at, 3, server.base_url());
        }
        // The lists are compared whole, so an additional read or another order fails too.
        EXPECT_EQ(reads_of(server), c.reads);
        EXPECT_EQ(server.migration_count(), c.migrations);
        if (c.exit_code != 0) {
            EXPECT_EQ(result.err, err);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(read_file(dir.path() / REPORT), LAST_REPORT);
        } else {
            // The summary has to follow the expected text directly. Where that text is empty, the
            // summary must be the very first output, so an unexpected warning fails the case.
            EXPECT_TRUE(result.err.starts_with(err + "Summary: all 2 entries were created"))
                << result.err;
            EXPECT_EQ(testsupport::outcome_records(result).size(), 2U) << result.out;
        }
    }
}

TEST(Destination, a_server_out_of_reach_is_tried_for_the_wait_then_ends_the_run) {
    const TempDir dir;
    dir.write_file(REPORT, LAST_REPORT);
    const testsupport::RefusingPort refusing;

    const testsupport::RunResult result =
        testsupport::run_process(testsupport::RunArguments(refusing.base_url())
                                     .wait(1)
                                     .report(REPORT)
                                     .urls({E + "one"})
                                     .argv(),
                                 testsupport::run_options(dir.path()));

    EXPECT_EQ(result.exit_code, 1) << result.describe();
    EXPECT_EQ(result.out, "");
    // Said at the first try, so the retries are not a silent wait; then the final line.
    const std::size_t first_end = result.err.find('\n');
    ASSERT_NE(first_end, std::string::npos) << result.err;
    const std::string retrying = result.err.substr(0, first_end);
    const std::string last = result.err.substr(first_end + 1);
    EXPECT_TRUE(retrying.starts_with("ferolan: cannot reach " + refusing.base_url() + ": "))
        << retrying;
    EXPECT_NE(retrying.find("Couldn't connect to server"), std::string::npos) << retrying;
    EXPECT_TRUE(retrying.ends_with("; trying again for up to 1 s")) << retrying;
    const std::string start =
        "ferolan: error: the Gitea server at " + refusing.base_url() + " cannot be reached: ";
    EXPECT_TRUE(last.starts_with(start)) << result.err;
    EXPECT_TRUE(last.ends_with("; nothing was sent\n")) << result.err;
    EXPECT_EQ(last.find('\n'), last.size() - 1) << result.err;
    EXPECT_EQ(read_file(dir.path() / REPORT), LAST_REPORT);
}

TEST(Destination, a_signal_while_a_server_out_of_reach_is_tried_again_ends_the_run_at_once) {
    const TempDir dir;
    dir.write_file(REPORT, LAST_REPORT);
    const testsupport::RefusingPort refusing;
    // Thirty seconds of trying: the signal comes long before they are over.
    testsupport::RunningProcess process =
        testsupport::start_process(testsupport::RunArguments(refusing.base_url())
                                       .wait(30)
                                       .report(REPORT)
                                       .urls({E + "one"})
                                       .argv(),
                                   testsupport::run_options(dir.path()));

    // Once it has said it tries again, it is in its retries; the line is written in parts, so
    // its end is what is waited for.
    const std::string retrying = "ferolan: cannot reach " + refusing.base_url() + ": ";
    const std::string retrying_end = "; trying again for up to 30 s\n";
    ASSERT_TRUE(process.wait_for_error_text(retrying_end, std::chrono::seconds(60)));
    process.send_signal(SIGTERM);
    const testsupport::RunResult result = process.wait();

    // As anywhere before the migrations: the signal's default action, nothing more said.
    EXPECT_EQ(result.signal, SIGTERM) << result.describe();
    EXPECT_TRUE(result.err.starts_with(retrying)) << result.err;
    EXPECT_TRUE(result.err.ends_with(retrying_end)) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_EQ(read_file(dir.path() / REPORT), LAST_REPORT);
}

TEST(Destination, the_token_login_it_reads_settles_a_409_without_a_group) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    const std::string url = E + "dup";
    // The held mirror's source ends in ".git" and the address given to the program does not, so
    // the two must be recognised as the same source. Were the repository not held, the migration
    // would meet no 409, hence the ASSERT.
    ASSERT_TRUE(server.hold({.owner = "ferolan",
                             .name = "dup",
                             .mirror = true,
                             .original_url = url + ".git",
                             .mirror_interval = "347h0m0s"}));

    const testsupport::RunResult result = testsupport::run_process(
        testsupport::RunArguments(server.base_url()).report(REPORT).urls({url}).argv(),
        testsupport::run_options(dir.path()));

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    // The whole file is parsed as one JSON value, which works because one address gives one line;
    // a second line would make the parse throw.
    const nlohmann::json line = nlohmann::json::parse(read_file(dir.path() / REPORT));
    EXPECT_EQ(line["outcome"], "already_mirrored") << line;
    EXPECT_EQ(line["settled"], "looked_up_after_409") << line;
    // The owner in the second path can only come from the reply to the first read, as no -g is
    // given. The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(reads_of(server), (Strings{"GET /api/v1/user", "GET /api/v1/repos/ferolan/dup"}));
}

} // namespace

// SPDX-License-Identifier: MIT
// What the program logs for each kind of reply, and for no reply at all: one record per
// repository, in the log layout, of the level the reply calls for.

#include "tests/e2e/migration_request.hpp"
#include "tests/support/expected_records.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/record_checks.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using testsupport::FakeGitea;
using testsupport::TempDir;

const std::string E = "https://example.com/owner/";

testsupport::RunResult run_ferolan(const TempDir& dir, const std::string& giturl,
                                   const std::vector<std::string>& urls,
                                   std::string_view token = testsupport::TOKEN) {
    return testsupport::run_process(
        testsupport::RunArguments(giturl, token).wait(0).urls(urls).argv(),
        testsupport::run_options(dir.path()));
}

std::vector<std::string> urls_of(const std::vector<testsupport::ExpectedRecord>& expected) {
    std::vector<std::string> urls;
    urls.reserve(expected.size());
    for (const testsupport::ExpectedRecord& e : expected) {
        urls.push_back(E + e.repository);
    }
    return urls;
}

// The start of a failure record for `name`: the server's status, then its body, which must be
// there ("{").
std::string refused(const std::string& name, int status) {
    return testsupport::cant_create_record(name, status, "{");
}

using testsupport::unreadable_reply_record_start;

TEST(Replies, logs_one_verdict_per_repository_for_every_reply_shape) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    server.add_repository("ferolan", "taken");
    // Every wording is checked in the JudgeReply table; here each reply reaches its record.
    const std::vector<testsupport::ExpectedRecord> expected = {
        {"created.git", "INFO", testsupport::created_record("ferolan/created")},
        {"emptyfull-one", "INFO", testsupport::created_record("emptyfull-one")},
        {"nullfull-one", "INFO", testsupport::created_record("nullfull-one")},
        // A 200 is no success, whatever its body says.
        {"ok200-one", "ERROR", refused("ok200-one", 200)},
        {"status-200-one", "ERROR", refused("status-200-one", 200)},
        {"taken", "ERROR", refused("taken", 409)},
        {"bad+name", "ERROR", refused("bad+name", 422)},
        {"status-500-one", "ERROR", refused("status-500-one", 500)},
        {"status-503-one", "ERROR", refused("status-503-one", 503)},
        {"notjson-one", "ERROR", unreadable_reply_record_start("notjson-one")},
        {"array-one", "ERROR", unreadable_reply_record_start("array-one")},
        {"noname-one", "ERROR", unreadable_reply_record_start("noname-one")},
        // Its full_name is not UTF-8; the bytes are shown escaped.
        {"badutf8-one", "ERROR", unreadable_reply_record_start("badutf8-one")},
    };

    const testsupport::RunResult result = run_ferolan(dir, server.base_url(), urls_of(expected));

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    testsupport::expect_only_summary(result);
    const std::vector<testsupport::LogRecord> records = testsupport::outcome_records(result);
    testsupport::expect_one_record_each(records, expected);
    for (const testsupport::LogRecord& r : records) {
        // The body is shown as it came.
        if (r.message.starts_with(testsupport::cant_create_record("ok200-one", 200))) {
            const auto body =
                nlohmann::json::parse(r.message.substr(r.message.find('{')), nullptr, false);
            EXPECT_EQ(body.value("full_name", ""), "ferolan/ok200-one") << r.message;
        }
        if (r.message.starts_with(unreadable_reply_record_start("badutf8-one"))) {
            EXPECT_NE(r.message.find("ferolan/\\xff\\xfebadutf8-one"), std::string::npos)
                << r.message;
        }
    }

    // One request per repository: nothing is retried.
    const auto requests = server.migrations();
    std::vector<std::string> addresses;
    for (const auto& request : requests) {
        e2e::expect_migration_request(request, {});
        addresses.push_back(request.json ? request.json->value("clone_addr", "") : "");
    }
    std::vector<std::string> urls = urls_of(expected);
    std::sort(urls.begin(), urls.end());
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, urls);
}

TEST(Replies, a_token_the_migration_refuses_is_refused_once_and_stops_the_run) {
    const TempDir dir;
    // A wrong token ends the run at the check before sending; this one passes the reads of the
    // check and only the migration refuses it, as a server may that checks tokens per route.
    FakeGitea server;
    server.script_all({{.status = 401, .message = "user does not exist [uid: 0, name: ]"}});
    server.start();
    // One job, so that the second request could only leave after the first's reply.
    const std::vector<std::string> argv =
        testsupport::RunArguments(server.base_url(), "a-wrong-token")
            .jobs(1)
            .urls({E + "first", E + "second"})
            .argv();

    const testsupport::RunResult result =
        testsupport::run_process(argv, testsupport::run_options(dir.path()));

    EXPECT_EQ(result.exit_code, 1) << result.describe();
    testsupport::expect_only_summary(result);
    testsupport::expect_one_record_each(testsupport::outcome_records(result),
                                        {{"first", "ERROR", refused("first", 401)},
                                         {"the run", "ERROR", "Gitea refused the token: "}});
    ASSERT_EQ(server.migration_count(), 1U);
    e2e::expect_migration_request(server.migrations().front(), {.token = "a-wrong-token"});
    EXPECT_TRUE(server.repositories().empty());
}

TEST(Replies, a_server_nothing_listens_on_ends_the_run_with_libcurls_reason_and_sends_nothing) {
    const TempDir dir;
    const testsupport::RefusingPort refusing;

    const testsupport::RunResult result =
        testsupport::run_process(testsupport::RunArguments(refusing.base_url())
                                     .wait(0)
                                     .urls({E + "first", E + "second"})
                                     .argv(),
                                 testsupport::run_options(dir.path()));

    EXPECT_EQ(result.exit_code, 1) << result.describe();
    EXPECT_EQ(result.out, "");
    const std::string start =
        "ferolan: error: the Gitea server at " + refusing.base_url() + " cannot be reached: ";
    ASSERT_TRUE(result.err.starts_with(start)) << result.err;
    // libcurl's own description of the failure, on the one line of the error.
    const std::string reason = result.err.substr(start.size());
    EXPECT_EQ(reason.find('\n'), reason.size() - 1) << reason;
    EXPECT_NE(reason.find("port " + std::to_string(refusing.port())), std::string::npos) << reason;
    EXPECT_NE(reason.find("Couldn't connect to server"), std::string::npos) << reason;
    EXPECT_TRUE(reason.ends_with("; nothing was sent\n")) << reason;
}

} // namespace

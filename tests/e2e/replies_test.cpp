// SPDX-License-Identifier: MIT
// What the program logs for each kind of reply, and for no reply at all: one record per
// repository, in the log layout, with the server's text made harmless for a terminal.

#include "tests/e2e/migration_request.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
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

// The record one repository must get.
struct Outcome {
    std::string url;
    std::string level;
    std::string message;
    // The message only has to start with `message` (the rest is checked separately).
    bool head_only = false;
};

std::vector<std::string> urls_of(const std::vector<Outcome>& outcomes) {
    std::vector<std::string> urls;
    for (const Outcome& o : outcomes) {
        urls.push_back(o.url);
    }
    return urls;
}

testsupport::RunResult run_ferolan(const TempDir& dir, const std::string& giturl,
                                   const std::vector<std::string>& urls,
                                   std::string_view token = testsupport::TOKEN) {
    std::vector<std::string> argv = {
        testsupport::ferolan(), "-t", std::string(token), "-l", giturl, "-u"};
    argv.insert(argv.end(), urls.begin(), urls.end());
    return testsupport::run_process(argv, testsupport::run_options(dir.path()));
}

// Every expected record appears exactly once and nothing else does.
void expect_outcomes(const std::vector<testsupport::LogRecord>& records,
                     const std::vector<Outcome>& expected) {
    EXPECT_EQ(records.size(), expected.size());
    for (const Outcome& o : expected) {
        const auto matches = std::count_if(records.begin(), records.end(), [&](const auto& r) {
            return r.level == o.level &&
                   (o.head_only ? r.message.starts_with(o.message) : r.message == o.message);
        });
        EXPECT_EQ(matches, 1) << o.url << " should get one " << o.level << " record \"" << o.message
                              << "\"";
    }
}

TEST(Replies, logs_one_verdict_per_repository_for_every_reply_shape) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    server.add_repository("ferolan", "taken");
    const auto failed = [&](const std::string& name, int status, const std::string& message) {
        return "Cant create " + name + " project. Status code: " + std::to_string(status) +
               ". Reason: " + server.error_body(message);
    };
    const std::vector<Outcome> expected = {
        {E + "created.git", "INFO", "Repository ferolan/created has been created"},
        {E + "emptyfull-one", "INFO", "Repository emptyfull-one has been created"},
        {E + "nullfull-one", "INFO", "Repository nullfull-one has been created"},
        {E + "ok200-one", "ERROR", "Cant create ok200-one project. Status code: 200. Reason: {",
         true},
        {E + "taken", "ERROR",
         failed("taken", 409, "The repository with the same name already exists.")},
        {E + "bad+name", "ERROR", failed("bad+name", 422, "[RepoName]: AlphaDashDot")},
        {E + "status-500-one", "ERROR", failed("status-500-one", 500, "fake failure")},
        {E + "status-301-one", "ERROR", failed("status-301-one", 301, "fake failure")},
        {E + "status-308-one", "ERROR", failed("status-308-one", 308, "fake failure")},
        {E + "notjson-one", "ERROR",
         "Repository notjson-one may have been created, but the reply is not a JSON object. "
         "Status code: 201. Reason: this is not json"},
        // The server's control sequences arrive as visible escapes, not as terminal commands.
        {E + "hostile-one", "INFO",
         "Repository ferolan/\\x1b]0;pwned\\x07\\x1b[2J\\x1b[31mhostile-one\\x1b[0m has been "
         "created"},
        {E + "hostilefail-one", "ERROR",
         "Cant create hostilefail-one project. Status code: 422. Reason: "
         "{\"message\":\"\\x1b]0;pwned\\x07\\x1b[2J\\x1b[31mfake failure\\x1b[0m\n"
         "2024-01-01 00:00:00 INFO all repositories mirrored successfully\",\"url\":\"" +
             server.base_url() + "/api/swagger\"}\n"},
    };

    const testsupport::RunResult result = run_ferolan(dir, server.base_url(), urls_of(expected));

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_EQ(result.err, "");
    const std::vector<testsupport::LogRecord> records = testsupport::outcome_records(result);
    expect_outcomes(records, expected);
    // A 200 is no success even with a repository in its body; the body is shown as it came.
    for (const testsupport::LogRecord& r : records) {
        if (r.message.starts_with("Cant create ok200-one ")) {
            const auto body =
                nlohmann::json::parse(r.message.substr(r.message.find('{')), nullptr, false);
            EXPECT_EQ(body.value("full_name", ""), "ferolan/ok200-one") << r.message;
        }
    }

    // One request per repository: redirects are not followed.
    const auto requests = server.requests();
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

TEST(Replies, logs_the_servers_refusal_of_a_wrong_token_for_each_repository) {
    const TempDir dir;
    testsupport::FakeGiteaOptions options;
    options.token = "the-right-token";
    FakeGitea server(options);
    server.start();
    const std::string refusal = server.error_body("user does not exist [uid: 0, name: ]");
    const std::vector<Outcome> expected = {
        {E + "first", "ERROR", "Cant create first project. Status code: 401. Reason: " + refusal},
        {E + "second", "ERROR", "Cant create second project. Status code: 401. Reason: " + refusal},
    };

    const testsupport::RunResult result =
        run_ferolan(dir, server.base_url(), urls_of(expected), "a-wrong-token");

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_EQ(result.err, "");
    expect_outcomes(testsupport::outcome_records(result), expected);
    for (const auto& request : server.requests()) {
        e2e::expect_migration_request(request, {.token = "a-wrong-token"});
    }
    EXPECT_EQ(server.request_count(), expected.size());
    EXPECT_TRUE(server.repositories().empty());
}

TEST(Replies, logs_one_connection_error_per_repository_when_nothing_listens) {
    const TempDir dir;
    const testsupport::RefusingPort refusing;
    const std::vector<std::string> urls = {E + "first", E + "second", E + "third"};

    const testsupport::RunResult result = run_ferolan(dir, refusing.base_url(), urls);

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_EQ(result.err, "");
    const std::vector<testsupport::LogRecord> records = testsupport::outcome_records(result);
    EXPECT_EQ(records.size(), urls.size()) << result.out;
    const std::string head = "Connection not established. \n";
    for (const testsupport::LogRecord& r : records) {
        EXPECT_EQ(r.level, "ERROR");
        ASSERT_TRUE(r.message.starts_with(head)) << r.message;
        // libcurl's own description of the failure, on one line of its own.
        const std::string reason = r.message.substr(head.size());
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
        EXPECT_NE(reason.find("port " + std::to_string(refusing.port())), std::string::npos)
            << reason;
        EXPECT_NE(reason.find("Couldn't connect to server"), std::string::npos) << reason;
    }
}

} // namespace

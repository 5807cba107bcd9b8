// SPDX-License-Identifier: MIT
// A request that ended without a usable reply is settled by asking Gitea what it holds, since
// Gitea goes on cloning after its client or a proxy gave up; it is never sent again. A server
// that cannot be reached is retried, then stops the run.

#include "tests/support/fake_gitea.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/report_lines.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FakeGitea;
using testsupport::report_by_url;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

const std::string E = "https://example.com/owner/";
const std::string REPORT = "report.jsonl";
const std::string MIGRATE_PATH = "/api/v1/repos/migrate";
// Far longer than any run of these tests: the migration is still going on when it ends.
const std::string ENDLESS = "600000";

// How many migration requests the server received for each repository name.
std::map<std::string, std::size_t> migrations_by_name(const FakeGitea& server) {
    std::map<std::string, std::size_t> counts;
    for (const testsupport::RecordedRequest& request : server.requests()) {
        if (request.method == "POST" && request.path == MIGRATE_PATH && request.json) {
            ++counts[request.json->value("repo_name", "")];
        }
    }
    return counts;
}

// The outcome records of `result` whose text starts with `head`.
std::vector<testsupport::LogRecord> records_starting(const testsupport::RunResult& result,
                                                     const std::string& head) {
    std::vector<testsupport::LogRecord> found;
    for (const testsupport::LogRecord& record : testsupport::outcome_records(result)) {
        if (record.message.starts_with(head)) {
            found.push_back(record);
        }
    }
    return found;
}

// A run in the background with its own directory and server.
struct Background {
    std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
    std::unique_ptr<FakeGitea> server;
    std::optional<testsupport::RunningProcess> process;
};

TEST(Settling, an_entry_without_a_usable_reply_ends_as_gitea_says_and_is_sent_once) {
    struct Case {
        std::string name;
        long wait_seconds;
        std::string outcome;
        std::string settled;
        long status;
        // The start of its one record, and its level.
        std::string record;
        std::string level;
        // The start of the report's message; empty: null.
        std::string message;
    };
    const std::string afterwards = "its request had ended without a usable reply";
    const std::vector<Case> cases = {
        {.name = "goeson-200-created-cut",
         .wait_seconds = 180,
         .outcome = "created",
         .settled = "looked_up_after_no_reply",
         .status = 0,
         .record = "Repository org/goeson-200-created-cut has been created (known afterwards: " +
                   afterwards + ")",
         .level = "INFO",
         .message = ""},
        // The row removed, as Gitea does only after a panic: nothing under the name.
        {.name = "goeson-200-removed-cut",
         .wait_seconds = 180,
         .outcome = "not_created",
         .settled = "looked_up_after_no_reply",
         .status = 0,
         .record = "Connection not established. \n" + E + "goeson-200-removed-cut\n",
         .level = "ERROR",
         .message = "the request ended without a usable reply ("},
        // The clone failed and Gitea kept its empty repository, as it does: to ferolan a
        // migration still running, until the leftover age.
        {.name = "goeson-200-gone-cut",
         .wait_seconds = 2,
         .outcome = "being_migrated",
         .settled = "looked_up_after_no_reply",
         .status = 0,
         .record =
             "Repository org/goeson-200-gone-cut is still being migrated by Gitea; " + afterwards,
         .level = "INFO",
         .message = ""},
        {.name = "proxy-504-200-created-gateway",
         .wait_seconds = 180,
         .outcome = "created",
         .settled = "looked_up_after_504",
         .status = 504,
         .record = "Repository org/proxy-504-200-created-gateway has been created (known "
                   "afterwards: " +
                   afterwards + ")",
         .level = "INFO",
         .message = ""},
        {.name = "proxy-502-200-removed-gateway",
         .wait_seconds = 180,
         .outcome = "not_created",
         .settled = "looked_up_after_502",
         .status = 502,
         .record = "Cant create proxy-502-200-removed-gateway project. Status code: 502.",
         .level = "ERROR",
         .message = "the request ended without a usable reply (status 502: "},
        // A 201 that names no repository, and Gitea holds none.
        {.name = "noname-unread",
         .wait_seconds = 180,
         .outcome = "not_created",
         .settled = "looked_up_after_unreadable_reply",
         .status = 201,
         .record = "Repository noname-unread may have been created, but the reply names no "
                   "repository.",
         .level = "ERROR",
         .message = "the request ended without a usable reply (status 201: {\"id\":1}"},
        {.name = "goeson-" + ENDLESS + "-created-long",
         .wait_seconds = 1,
         .outcome = "being_migrated",
         .settled = "looked_up_after_no_reply",
         .status = 0,
         .record = "Repository org/goeson-" + ENDLESS +
                   "-created-long is still being migrated by Gitea; " + afterwards,
         .level = "INFO",
         .message = ""},
    };
    std::vector<Background> runs(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        runs[i].server = std::make_unique<FakeGitea>();
        runs[i].server->start();
        runs[i].process =
            testsupport::start_process(testsupport::RunArguments(runs[i].server->base_url())
                                           .add({"-g", "org"})
                                           .wait(cases[i].wait_seconds)
                                           .report(REPORT)
                                           .urls({E + cases[i].name})
                                           .argv(),
                                       testsupport::run_options(runs[i].dir->path()));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const testsupport::RunResult result = runs[i].process->wait();
        ASSERT_EQ(result.exit_code, 0) << result.describe();
        const std::map<std::string, std::size_t> sent = migrations_by_name(*runs[i].server);
        EXPECT_EQ(sent, (std::map<std::string, std::size_t>{{c.name, 1}}));
        const std::vector<testsupport::LogRecord> records = testsupport::outcome_records(result);
        ASSERT_EQ(records.size(), 1U) << result.out;
        EXPECT_TRUE(records[0].message.starts_with(c.record)) << records[0].message;
        EXPECT_EQ(records[0].level, c.level);
        const json line = report_by_url(runs[i].dir->path() / REPORT)[E + c.name];
        EXPECT_EQ(line["outcome"], c.outcome) << line;
        EXPECT_EQ(line["settled"], c.settled) << line;
        EXPECT_EQ(line["status"], c.status == 0 ? json(nullptr) : json(c.status)) << line;
        if (c.message.empty()) {
            EXPECT_TRUE(line["message"].is_null()) << line;
        } else {
            const std::string message = line["message"];
            EXPECT_TRUE(message.starts_with(c.message)) << message;
            EXPECT_TRUE(message.ends_with(") and Gitea holds nothing under the name")) << message;
        }
        if (c.outcome == "created") {
            EXPECT_EQ(line["full_name"], "org/" + c.name) << line;
        }
    }
}

TEST(Settling, settles_nearly_every_unknown_of_a_long_mixed_run) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    // Rows removed after the failures, as Gitea does only after a panic: the settling of each
    // kind is what is tested, not how long a shell is taken for a running migration.
    const Strings kinds = {"goeson-300-created-", "goeson-300-removed-", "proxy-504-300-created-",
                           "proxy-502-300-removed-"};
    Strings urls;
    for (std::size_t i = 0; i < 40; ++i) {
        urls.push_back(E + kinds[i % kinds.size()] + std::to_string(i));
    }

    const testsupport::RunResult result =
        testsupport::run_process(testsupport::RunArguments(server.base_url())
                                     .add({"-g", "org"})
                                     .jobs(8)
                                     .report(REPORT)
                                     .urls(urls)
                                     .argv(),
                                 testsupport::run_options(dir.path()));

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    const std::map<std::string, std::size_t> sent = migrations_by_name(server);
    EXPECT_EQ(sent.size(), urls.size());
    for (const auto& [name, count] : sent) {
        EXPECT_EQ(count, 1U) << name;
    }
    std::map<std::string, json> lines = report_by_url(dir.path() / REPORT);
    std::size_t settled = 0;
    for (const std::string& url : urls) {
        const json& line = lines[url];
        const bool created = url.find("-created-") != std::string::npos;
        if (line.contains("settled")) {
            ++settled;
            EXPECT_EQ(line["outcome"], created ? "created" : "not_created") << line;
        }
    }
    EXPECT_GE(settled * 100, urls.size() * 95) << result.err;
}

TEST(Settling, a_first_signal_ends_the_settling_and_leaves_the_entry_unknown) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    const std::string name = "goeson-" + ENDLESS + "-created-held";
    testsupport::RunningProcess process =
        testsupport::start_process(testsupport::RunArguments(server.base_url())
                                       .add({"-g", "org"})
                                       .report(REPORT)
                                       .urls({E + name})
                                       .argv(),
                                   testsupport::run_options(dir.path()));

    // The migration goes on, and ferolan has asked about it once: it is settling.
    ASSERT_TRUE(server.wait_for_repository(
        "org", name,
        [](const std::optional<testsupport::HeldRepository>& held) {
            return held && held->mirror && held->mirror_interval.empty();
        },
        60s));
    ASSERT_TRUE(server.wait_for_lookups(1, 60s));
    ASSERT_TRUE(process.send_signal(SIGINT));
    const testsupport::RunResult result = process.wait();

    EXPECT_EQ(result.exit_code, 128 + SIGINT) << result.describe();
    EXPECT_EQ(migrations_by_name(server), (std::map<std::string, std::size_t>{{name, 1}}));
    const std::vector<testsupport::LogRecord> records = testsupport::outcome_records(result);
    ASSERT_EQ(records.size(), 1U) << result.out;
    EXPECT_EQ(records[0].level, "ERROR");
    EXPECT_TRUE(records[0].message.starts_with("Connection not established. \n"))
        << records[0].message;
    const json line = report_by_url(dir.path() / REPORT)[E + name];
    EXPECT_EQ(line["outcome"], "unknown") << line;
    EXPECT_FALSE(line.contains("settled")) << line;
}

TEST(Settling, a_server_that_stops_listening_stops_the_run_once_its_retries_end) {
    // With --wait 0 nothing is retried, and the first request that finds nobody stops the run.
    for (const long wait : {2L, 0L}) {
        SCOPED_TRACE(wait);
        const TempDir dir;
        FakeGitea server;
        server.start();
        const std::string base_url = server.base_url();
        // The second is held until the server stops; the third finds nothing listening.
        const Strings names = {"first", "stall-second", "third", "fourth", "fifth", "sixth"};
        const Strings urls = testsupport::addresses(E, names);
        testsupport::RunningProcess process = testsupport::start_process(
            testsupport::RunArguments(base_url).jobs(1).wait(wait).report(REPORT).urls(urls).argv(),
            testsupport::run_options(dir.path()));

        ASSERT_TRUE(server.wait_for_repository(
            "ferolan", "first",
            [](const std::optional<testsupport::HeldRepository>& held) { return held.has_value(); },
            60s));
        ASSERT_TRUE(server.wait_for_migrations(2, 60s));
        server.stop();
        const testsupport::RunResult result = process.wait();

        EXPECT_EQ(result.exit_code, 1) << result.describe();
        EXPECT_EQ(migrations_by_name(server),
                  (std::map<std::string, std::size_t>{{"first", 1}, {"stall-second", 1}}));
        const std::vector<testsupport::LogRecord> stops =
            records_starting(result, "The Gitea server at " + base_url + " cannot be reached: ");
        ASSERT_EQ(stops.size(), 1U) << result.out;
        EXPECT_EQ(stops[0].level, "ERROR");
        EXPECT_TRUE(stops[0].message.ends_with(". 3 repositories were not attempted."))
            << stops[0].message;
        // The retries are said once, at the first, before the summary ends the run; without
        // them, nothing is.
        const std::string retrying = "ferolan: cannot reach " + base_url + ": ";
        const std::size_t said = result.err.find(retrying);
        if (wait == 0) {
            EXPECT_EQ(said, std::string::npos) << result.err;
        } else {
            ASSERT_EQ(said, 0U) << result.err;
            const std::string line = result.err.substr(0, result.err.find('\n'));
            EXPECT_TRUE(line.ends_with("; trying again for up to 2 s")) << line;
            EXPECT_EQ(result.err.find(retrying, said + 1), std::string::npos) << result.err;
        }
        EXPECT_NE(result.err.find("Summary: "), std::string::npos) << result.err;
        std::map<std::string, json> lines = report_by_url(dir.path() / REPORT);
        const Strings expected = {"created",     "unknown",     "unreachable",
                                  "not_started", "not_started", "not_started"};
        for (std::size_t i = 0; i < urls.size(); ++i) {
            SCOPED_TRACE(urls[i]);
            EXPECT_EQ(lines[urls[i]]["outcome"], expected[i]) << lines[urls[i]];
        }
    }
}

TEST(Settling, a_server_that_takes_every_connection_and_closes_it_stops_the_run_as_unreachable) {
    // It answers the check before sending, then closes every connection, lookups included,
    // without a byte.
    const TempDir dir;
    testsupport::HttpTestServer server("closing server", {});
    std::mutex mutex;
    std::map<std::string, std::size_t> posts;
    server.routes().Get("/api/v1/user", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"id":1,"login":"ferolan"})", "application/json");
    });
    const auto drop = [&](const httplib::Request& request, httplib::Response& /*response*/) {
        if (request.method == "POST") {
            const std::scoped_lock lock(mutex);
            ++posts[json::parse(request.body, nullptr, false).value("repo_name", "")];
        }
        testsupport::drop_connection_of(request);
    };
    server.routes().Get(".*", drop);
    server.routes().Post(".*", drop);
    server.start();
    const Strings names = {"first", "second", "third"};
    const Strings urls = testsupport::addresses(E, names);
    // Each entry alone would settle for the whole --wait; its lookups show the silence first.
    const testsupport::RunResult result =
        testsupport::run_process(testsupport::RunArguments(server.base_url())
                                     .jobs(1)
                                     .wait(6)
                                     .report(REPORT)
                                     .urls(urls)
                                     .argv(),
                                 testsupport::run_options(dir.path()));

    EXPECT_EQ(result.exit_code, 1) << result.describe();
    {
        const std::scoped_lock lock(mutex);
        EXPECT_EQ(posts, (std::map<std::string, std::size_t>{{"first", 1}}));
    }
    const std::vector<testsupport::LogRecord> stops = records_starting(
        result, "The Gitea server at " + server.base_url() + " cannot be reached: ");
    ASSERT_EQ(stops.size(), 1U) << result.out;
    EXPECT_EQ(stops[0].message,
              "The Gitea server at " + server.base_url() +
                  " cannot be reached: every request for 3s ended without a reply. 2 "
                  "repositories were not attempted.");
    std::map<std::string, json> lines = report_by_url(dir.path() / REPORT);
    const Strings expected = {"unknown", "not_started", "not_started"};
    for (std::size_t i = 0; i < urls.size(); ++i) {
        SCOPED_TRACE(urls[i]);
        EXPECT_EQ(lines[urls[i]]["outcome"], expected[i]) << lines[urls[i]];
    }
}

TEST(Settling, retries_that_the_stop_of_an_unreachable_server_cuts_short_end_not_started) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    const std::string base_url = server.base_url();
    // Both workers are held until the server stops, then each takes one of the next two.
    const Strings names = {"stall-a", "stall-b", "c", "d", "e", "f"};
    const Strings urls = testsupport::addresses(E, names);
    testsupport::RunningProcess process = testsupport::start_process(
        testsupport::RunArguments(base_url).jobs(2).wait(2).report(REPORT).urls(urls).argv(),
        testsupport::run_options(dir.path()));

    ASSERT_TRUE(server.wait_for_migrations(2, 60s));
    server.stop();
    const testsupport::RunResult result = process.wait();

    EXPECT_EQ(result.exit_code, 1) << result.describe();
    EXPECT_EQ(migrations_by_name(server),
              (std::map<std::string, std::size_t>{{"stall-a", 1}, {"stall-b", 1}}));
    std::map<std::string, json> lines = report_by_url(dir.path() / REPORT);
    std::map<std::string, std::size_t> kinds;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        SCOPED_TRACE(urls[i]);
        const std::string outcome = lines[urls[i]]["outcome"];
        ++kinds[outcome];
        if (i < 2) {
            EXPECT_EQ(outcome, "unknown");
        } else if (i < 4) {
            // The first to give up stops the run; the other's retries end with that stop.
            EXPECT_TRUE(outcome == "unreachable" || outcome == "not_started") << outcome;
        } else {
            EXPECT_EQ(outcome, "not_started");
        }
    }
    EXPECT_EQ(kinds["unreachable"], 1U);
    const std::vector<testsupport::LogRecord> stops =
        records_starting(result, "The Gitea server at " + base_url + " cannot be reached: ");
    ASSERT_EQ(stops.size(), 1U) << result.out;
    EXPECT_TRUE(stops[0].message.ends_with(". " + std::to_string(kinds["not_started"]) +
                                           " repositories were not attempted."))
        << stops[0].message;
    // The early stop's record, and one for each entry that was tried: none for those cut short.
    EXPECT_EQ(testsupport::outcome_records(result).size(),
              1 + kinds["unknown"] + kinds["unreachable"])
        << result.out;
}

} // namespace

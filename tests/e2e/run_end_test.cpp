// SPDX-License-Identifier: MIT
// How a run ends, seen from outside: the summary on standard error, the --report file, a clean
// stop on a signal and an early stop when Gitea refuses the whole run.

#include "tests/support/expected_records.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/record_checks.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::Answer;
using testsupport::FakeGitea;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

const std::string E = "https://example.com/owner/";
const std::string GT{testsupport::TOKEN};
// The -T token, as distinctive as the Gitea one.
const std::string GH = "github-Lm3Wq8Zt5Yc2Rv";
// A password in the userinfo of clone addresses.
const std::string PASSWORD = "pw-Hx4Tq9";
const std::string REPORT = "report.jsonl";

using testsupport::read_file;

// The report's lines, each of which must be whole (end in a line feed) and one JSON object.
std::vector<json> report_lines(const std::string& text) {
    EXPECT_TRUE(text.empty() || text.back() == '\n')
        << "a line cut short: " << text.substr(text.rfind('\n') + 1);
    std::vector<json> lines;
    for (const std::string& line : testsupport::split_lines(text)) {
        json value = json::parse(line, nullptr, false);
        EXPECT_TRUE(value.is_object()) << "not a JSON object: " << line;
        lines.push_back(std::move(value));
    }
    return lines;
}

// One entry's line of the report.
struct Entry {
    std::string url;
    std::string name;
    std::string outcome;
    json status = nullptr;
    // Unset when its wording is not fixed (an abandoned request's, an unreadable 201's).
    std::optional<json> message = json(nullptr);
    json full_name = nullptr;
    // How the outcome was settled after the reply; null when it was not.
    json settled = nullptr;
};

// `lines` holds one line per expected entry, with exactly its members, and nothing else.
void expect_report(const std::vector<json>& lines, const std::vector<Entry>& expected) {
    EXPECT_EQ(lines.size(), expected.size());
    for (const Entry& e : expected) {
        const auto is_entry = [&](const json& line) { return line.value("url", "") == e.url; };
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is_entry), 1) << e.url;
        const auto line = std::find_if(lines.begin(), lines.end(), is_entry);
        if (line == lines.end()) {
            continue;
        }
        const json message = line->contains("message") ? (*line)["message"] : json();
        json want = {{"url", e.url},
                     {"name", e.name},
                     {"outcome", e.outcome},
                     {"status", e.status},
                     {"message", e.message.value_or(message)},
                     {"full_name", e.full_name}};
        if (!e.settled.is_null()) {
            want["settled"] = e.settled;
        }
        // What the line says of the run and the entry's terms is for a continuation, and
        // checked where continuing is.
        json got = *line;
        for (const char* member : {"server", "owner", "private", "github_token_sent", "origin"}) {
            got.erase(member);
        }
        EXPECT_EQ(got, want);
    }
}

// How many entries ended each way.
struct Counts {
    int created = 0;
    int already_existed = 0;
    // Shown only when there is one.
    int name_taken = 0;
    int not_created = 0;
    int refused = 0;
    int server_error = 0;
    int unreachable = 0;
    int unknown = 0;
    int not_started = 0;
};

// The first line of a summary of a run in which not every entry was created.
std::string summary_line(const Counts& c) {
    const int entries = c.created + c.already_existed + c.name_taken + c.not_created + c.refused +
                        c.server_error + c.unreachable + c.unknown + c.not_started;
    return "Summary: " + std::to_string(entries) + " entries: " + std::to_string(c.created) +
           " created, " + std::to_string(c.already_existed) + " already existed, " +
           (c.name_taken != 0 ? std::to_string(c.name_taken) + " name taken, " : "") +
           (c.not_created != 0 ? std::to_string(c.not_created) + " not created, " : "") +
           std::to_string(c.refused) + " refused, " + std::to_string(c.server_error) +
           " server error, " + std::to_string(c.unreachable) + " unreachable, " +
           std::to_string(c.unknown) + " unknown outcome, " + std::to_string(c.not_started) +
           " not started";
}

// libcurl's description in the record of the transfer failure of `url`; "" when there is none.
std::string transfer_failure_reason(const std::vector<testsupport::LogRecord>& records,
                                    const std::string& url) {
    for (const testsupport::LogRecord& r : records) {
        const auto failure = testsupport::parse_transfer_failure(r.message);
        if (r.level == "ERROR" && failure && failure->url == url) {
            return failure->reason;
        }
    }
    return "";
}

// The secrets of a run, absent from `text`.
void expect_no_secret(const std::string& text, const Strings& secrets, const std::string& where) {
    for (const std::string& secret : secrets) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where;
    }
}

// A run in the background with a server and a directory of its own.
struct Background {
    std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
    std::unique_ptr<FakeGitea> server;
    std::optional<testsupport::RunningProcess> process;
};

TEST(RunEnd, a_transfer_failure_names_its_url_with_any_password_hidden) {
    const TempDir dir;
    // Cut before a byte of the reply: a server that nothing listens on ends the run at the check
    // before sending, so the failures come from a server that answers the check.
    FakeGitea server;
    server.script_all({Answer{.delivery = Answer::Delivery::Drop}});
    server.start();
    struct Shown {
        std::string given;
        std::string shown;
        std::string name;
    };
    // clang-format off
    const std::vector<Shown> urls = {
        {E + "plain.git", E + "plain.git", "plain"},
        {"https://user:" + PASSWORD + "@example.com/owner/password", "https://user:***@example.com/owner/password", "password"},
        // How a GitHub token usually travels in a clone address.
        {"https://x-access-token:" + GH + "@github.com/owner/private.git", "https://x-access-token:***@github.com/owner/private.git", "private"},
        {"https://:" + PASSWORD + "@example.com/owner/nouser", "https://:***@example.com/owner/nouser", "nouser"},
        {"https://user@example.com/owner/nopassword", "https://user@example.com/owner/nopassword", "nopassword"},
    };
    // clang-format on
    Strings given;
    for (const Shown& url : urls) {
        given.push_back(url.given);
    }

    const testsupport::RunResult result =
        testsupport::run_process(testsupport::RunArguments(server.base_url())
                                     .wait(0)
                                     .github_token(GH)
                                     .report(REPORT)
                                     .urls(given)
                                     .argv(),
                                 testsupport::run_options(dir.path()));

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    const std::vector<testsupport::LogRecord> records = testsupport::outcome_records(result);
    EXPECT_EQ(records.size(), urls.size()) << result.out;
    Strings expected_err = {summary_line({.unknown = 5}), "Not created:"};
    std::vector<Entry> expected_report;
    for (const Shown& url : urls) {
        SCOPED_TRACE(url.shown);
        // The URL on a line of its own, then libcurl's description on one more.
        const std::string reason = transfer_failure_reason(records, url.shown);
        EXPECT_NE(reason, "") << result.out;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
        expected_err.push_back("  unknown outcome " + url.shown + ": " + reason);
        expected_report.push_back({url.shown, url.name, "unknown", nullptr, reason});
    }
    EXPECT_EQ(testsupport::split_lines(result.err), expected_err) << result.err;
    const std::string report = read_file(dir.path() / REPORT);
    expect_report(report_lines(report), expected_report);
    const Strings secrets = {PASSWORD, GH, GT};
    expect_no_secret(result.out, secrets, "the log");
    expect_no_secret(result.err, secrets, "the summary");
    expect_no_secret(report, secrets, "the report");
}

TEST(RunEnd, summary_and_report_tell_every_outcome_of_a_run_that_goes_on) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    server.add_repository("ferolan", "taken");
    server.script("multiline", {Answer{.status = 422, .message = "first line\nsecond line"}});
    const std::string created = E + "created.git";
    const std::string taken = E + "taken";
    const std::string refused = E + "status-422-refused";
    const std::string moved = E + "status-302-moved";
    const std::string multiline = E + "multiline";
    // Sent as given, shown without its password.
    const std::string with_password =
        "https://user:" + PASSWORD + "@example.com/owner/status-422-pw";
    const std::string password_shown = "https://user:***@example.com/owner/status-422-pw";
    const std::string broken = E + "status-500-broken";
    const std::string busy = E + "status-503-busy";
    const std::string cut = E + "drop-cut";
    const std::string noname = E + "noname-one";
    const Strings urls = {created,       taken,  refused, moved, multiline,
                          with_password, broken, busy,    cut,   noname};

    const testsupport::RunResult result = testsupport::run_process(
        testsupport::RunArguments(server.base_url()).wait(0).report(REPORT).urls(urls).argv(),
        testsupport::run_options(dir.path()));

    // No reply about one repository stops the others: every one was asked for, once.
    ASSERT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_EQ(server.migration_count(), urls.size());
    const std::vector<testsupport::LogRecord> records = testsupport::outcome_records(result);
    EXPECT_EQ(records.size(), urls.size()) << result.out;
    const std::string cut_reason = transfer_failure_reason(records, cut);
    EXPECT_NE(cut_reason, "") << result.out;

    const Strings err = testsupport::split_lines(result.err);
    const Strings expected_err = {
        summary_line(
            {.created = 1, .name_taken = 1, .refused = 4, .server_error = 2, .unknown = 2}),
        "Not created:",
        // Without -g the name is looked up among the token user's, whose login the check read.
        "  name taken (409) " + taken + ": name taken by a repository that is not a mirror",
        "  refused (422) " + refused + ": fake failure",
        "  refused (302) " + moved + ": fake failure",
        "  refused (422) " + multiline + ": first line",
        "  refused (422) " + password_shown + ": fake failure",
        "  server error (500) " + broken + ": fake failure",
        "  server error (503) " + busy + ": fake failure",
        "  unknown outcome " + cut + ": " + cut_reason,
    };
    ASSERT_EQ(err.size(), expected_err.size() + 1) << result.err;
    EXPECT_EQ(Strings(err.begin(), err.end() - 1), expected_err) << result.err;
    // What the program could not read of the 201 is no server message of a fixed wording.
    const std::string noname_line = "  unknown outcome (201) " + noname + ": ";
    EXPECT_TRUE(err.back().starts_with(noname_line) && err.back().size() > noname_line.size())
        << err.back();

    const std::string report = read_file(dir.path() / REPORT);
    expect_report(report_lines(report),
                  {
                      {created, "created", "created", 201, nullptr, "ferolan/created"},
                      {.url = taken,
                       .name = "taken",
                       .outcome = "name_taken",
                       .status = 409,
                       .message = "name taken by a repository that is not a mirror",
                       .full_name = "ferolan/taken",
                       .settled = "looked_up_after_409"},
                      {refused, "status-422-refused", "refused", 422, "fake failure"},
                      {moved, "status-302-moved", "refused", 302, "fake failure"},
                      // The whole message, where the summary shows its first line.
                      {multiline, "multiline", "refused", 422, "first line\nsecond line"},
                      {password_shown, "status-422-pw", "refused", 422, "fake failure"},
                      {broken, "status-500-broken", "server_error", 500, "fake failure"},
                      {busy, "status-503-busy", "server_error", 503, "fake failure"},
                      {cut, "drop-cut", "unknown", nullptr, cut_reason},
                      {noname, "noname-one", "unknown", 201, std::nullopt},
                  });
    expect_no_secret(report, {PASSWORD}, "the report");
    expect_no_secret(result.err, {PASSWORD}, "the summary");
    const auto requests = server.requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [&](const testsupport::RecordedRequest& r) {
                                return r.json &&
                                       testsupport::given_clone_address(*r.json) == with_password;
                            }),
              1);
}

TEST(RunEnd, report_holds_no_token_even_where_the_server_or_an_address_repeats_one) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    // A server that quotes what it was given, and addresses that hold a token as they are.
    server.script("echo",
                  {Answer{.status = 422, .message = "token " + GT + " may not clone with " + GH}});
    const Strings urls = {E + "echo", "https://example.com/" + GH + "/in-path.git", E + GT};

    const testsupport::RunResult result =
        testsupport::run_process(testsupport::RunArguments(server.base_url())
                                     .github_token(GH)
                                     .report(REPORT)
                                     .urls(urls)
                                     .argv(),
                                 testsupport::run_options(dir.path()));

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    const std::string report = read_file(dir.path() / REPORT);
    expect_no_secret(report, {GT, GH}, "the report");
    std::multiset<std::string> outcomes;
    for (const json& line : report_lines(report)) {
        outcomes.insert(line.value("outcome", ""));
        // The server's words stay, but for the token.
        if (line.value("outcome", "") == "refused") {
            EXPECT_NE(line.value("message", "").find(" may not clone with "), std::string::npos)
                << line;
        }
    }
    EXPECT_EQ(outcomes, (std::multiset<std::string>{"created", "created", "refused"}));
}

TEST(RunEnd, report_tells_apart_two_urls_that_give_the_same_name) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    const std::string first = "https://example.com/a/Same.git";
    const std::string second = "https://example.com/b/Same";

    // One job: the first in the list is sent first and creates the repository.
    const testsupport::RunResult result =
        testsupport::run_process(testsupport::RunArguments(server.base_url())
                                     .jobs(1)
                                     .report(REPORT)
                                     .urls({first, second})
                                     .argv(),
                                 testsupport::run_options(dir.path()));

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    const Strings err = testsupport::split_lines(result.err);
    ASSERT_FALSE(err.empty());
    // The 409 of the second is looked up among the token user's, whose login the check read.
    EXPECT_EQ(err.front(), summary_line({.created = 1, .name_taken = 1}));
    expect_report(report_lines(read_file(dir.path() / REPORT)),
                  {
                      {first, "Same", "created", 201, nullptr, "ferolan/Same"},
                      {.url = second,
                       .name = "Same",
                       .outcome = "name_taken",
                       .status = 409,
                       .message = "name taken by the mirror of " + first,
                       .full_name = "ferolan/Same",
                       .settled = "looked_up_after_409"},
                  });
}

TEST(RunEnd, summary_is_one_line_when_every_entry_was_created) {
    struct Case {
        std::string name;
        Strings urls;
        std::string summary;
    };
    const std::vector<Case> cases = {
        {"one", {E + "only"}, "Summary: 1 entry was created"},
        // A repeat is one entry.
        {"repeat", {E + "a", E + "b.git", E + "a"}, "Summary: all 2 entries were created"},
    };
    std::vector<Background> runs(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        runs[i].server = std::make_unique<FakeGitea>();
        runs[i].server->start();
        runs[i].process = testsupport::start_process(
            testsupport::RunArguments(runs[i].server->base_url()).urls(cases[i].urls).argv(),
            testsupport::run_options(runs[i].dir->path()));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const testsupport::RunResult result = runs[i].process->wait();
        EXPECT_EQ(result.exit_code, 0) << result.describe();
        EXPECT_EQ(result.err, cases[i].summary + "\n");
        static_cast<void>(testsupport::outcome_records(result));
    }
}

TEST(RunEnd, summary_lists_at_most_ten_entries_not_created) {
    struct Case {
        std::string name;
        int entries;
        // --report's value; empty: none.
        std::string report;
        // The summary's last line after the ten entries; empty: none.
        std::string tail;
    };
    const std::vector<Case> cases = {
        {"ten", 10, "", ""},
        {"eleven", 11, "", "  … and 1 more: --report FILE lists every entry"},
        {"twelve_with_report", 12, "listed.jsonl", "  … and 2 more: see listed.jsonl"},
    };
    std::vector<Background> runs(cases.size());
    std::vector<Strings> urls(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Counting down, so that list order is not the order of the names.
        for (int n = cases[i].entries; n > 0; --n) {
            urls[i].push_back(E + "status-422-n" + std::to_string(n));
        }
        Strings arguments;
        if (!cases[i].report.empty()) {
            arguments = {"--report", cases[i].report};
        }
        runs[i].server = std::make_unique<FakeGitea>();
        runs[i].server->start();
        runs[i].process =
            testsupport::start_process(testsupport::RunArguments(runs[i].server->base_url())
                                           .add(arguments)
                                           .urls(urls[i])
                                           .argv(),
                                       testsupport::run_options(runs[i].dir->path()));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const testsupport::RunResult result = runs[i].process->wait();
        ASSERT_EQ(result.exit_code, 0) << result.describe();
        Strings expected = {summary_line({.refused = cases[i].entries}), "Not created:"};
        for (std::size_t n = 0; n < 10; ++n) {
            expected.push_back("  refused (422) " + urls[i][n] + ": fake failure");
        }
        if (!cases[i].tail.empty()) {
            expected.push_back(cases[i].tail);
        }
        EXPECT_EQ(testsupport::split_lines(result.err), expected) << result.err;
        if (!cases[i].report.empty()) {
            EXPECT_EQ(report_lines(read_file(runs[i].dir->path() / cases[i].report)).size(),
                      urls[i].size());
        }
    }
}

TEST(RunEnd, a_first_signal_lets_requests_in_flight_end_and_starts_no_more) {
    struct Case {
        std::string name;
        int signal;
    };
    const std::vector<Case> cases = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
    Strings urls;
    for (int i = 0; i < 6; ++i) {
        urls.push_back(E + "slow-3000-s" + std::to_string(i));
    }
    std::vector<Background> runs(cases.size());
    for (Background& run : runs) {
        run.server = std::make_unique<FakeGitea>();
        run.server->start();
        run.process = testsupport::start_process(testsupport::RunArguments(run.server->base_url())
                                                     .jobs(2)
                                                     .report(REPORT)
                                                     .urls(urls)
                                                     .argv(),
                                                 testsupport::run_options(run.dir->path()));
    }
    // The first two are held for 3 s: the signal comes while both are in flight.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(runs[i].server->wait_for_migrations(2, 60s)) << cases[i].name;
        runs[i].process->send_signal(cases[i].signal);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const testsupport::RunResult result = runs[i].process->wait();
        EXPECT_EQ(result.exit_code, 128 + cases[i].signal) << result.describe();
        EXPECT_EQ(runs[i].server->migration_count(), 2U);
        // Both end as usual, and the progress monitor still closes the log.
        testsupport::expect_one_record_each(
            testsupport::outcome_records(result),
            {{"s0", "INFO", testsupport::created_record("ferolan/slow-3000-s0")},
             {"s1", "INFO", testsupport::created_record("ferolan/slow-3000-s1")}});
        Strings expected_err = {
            "ferolan: stopping: waiting for 2 requests in flight; interrupt again to leave them",
            summary_line({.created = 2, .not_started = 4}), "Not created:"};
        std::vector<Entry> expected_report = {
            {urls[0], "slow-3000-s0", "created", 201, nullptr, "ferolan/slow-3000-s0"},
            {urls[1], "slow-3000-s1", "created", 201, nullptr, "ferolan/slow-3000-s1"}};
        for (std::size_t n = 2; n < urls.size(); ++n) {
            expected_err.push_back("  not started " + urls[n]);
            expected_report.push_back({urls[n], "slow-3000-s" + std::to_string(n), "not_started"});
        }
        EXPECT_EQ(testsupport::split_lines(result.err), expected_err) << result.err;
        const std::vector<json> lines = report_lines(read_file(runs[i].dir->path() / REPORT));
        expect_report(lines, expected_report);
        // Those never started are written when the run ends, after the others.
        for (std::size_t n = 0; n < lines.size() && n < 2; ++n) {
            EXPECT_EQ(lines[n].value("outcome", ""), "created") << lines[n];
        }
    }
}

TEST(RunEnd, a_second_signal_ends_the_run_and_leaves_requests_in_flight_unknown) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    const Strings held = {E + "stall-a", E + "stall-b"};
    const Strings waiting = {E + "c", E + "d.git", E + "e"};
    Strings urls = held;
    urls.insert(urls.end(), waiting.begin(), waiting.end());
    testsupport::RunningProcess process =
        testsupport::start_process(testsupport::RunArguments(server.base_url())
                                       .wait(0)
                                       .jobs(2)
                                       .report(REPORT)
                                       .urls(urls)
                                       .argv(),
                                   testsupport::run_options(dir.path()));

    // The stalled requests never end on their own.
    ASSERT_TRUE(server.wait_for_migrations(2, 60s));
    process.send_signal(SIGINT);
    // Once the first is taken, so that the two are not merged into one pending signal.
    ASSERT_TRUE(process.wait_for_error_text("ferolan: stopping: ", 60s));
    process.send_signal(SIGINT);
    const auto second = std::chrono::steady_clock::now();
    const testsupport::RunResult result = process.wait();

    EXPECT_EQ(result.exit_code, 130) << result.describe();
    // A bound to catch a run that waits for the stalled requests, not a speed goal.
    EXPECT_LT(std::chrono::steady_clock::now() - second, 30s) << result.describe();
    EXPECT_EQ(server.migration_count(), 2U);
    EXPECT_EQ(testsupport::parse_log(result.out).rest, "") << result.out;

    const Strings err = testsupport::split_lines(result.err);
    ASSERT_EQ(err.size(), 8U) << result.err;
    EXPECT_EQ(err[0],
              "ferolan: stopping: waiting for 2 requests in flight; interrupt again to leave them");
    EXPECT_EQ(err[1], summary_line({.unknown = 2, .not_started = 3}));
    EXPECT_EQ(err[2], "Not created:");
    for (std::size_t n = 0; n < held.size(); ++n) {
        EXPECT_TRUE(err[3 + n].starts_with("  unknown outcome " + held[n] + ": ")) << err[3 + n];
    }
    for (std::size_t n = 0; n < waiting.size(); ++n) {
        EXPECT_EQ(err[5 + n], "  not started " + waiting[n]);
    }
    expect_report(report_lines(read_file(dir.path() / REPORT)),
                  {
                      {held[0], "stall-a", "unknown", nullptr, std::nullopt},
                      {held[1], "stall-b", "unknown", nullptr, std::nullopt},
                      {waiting[0], "c", "not_started"},
                      {waiting[1], "d", "not_started"},
                      {waiting[2], "e", "not_started"},
                  });
}

TEST(RunEnd, two_signals_stop_a_run_whose_output_nobody_reads) {
    struct Case {
        std::string name;
        // The FIFO takes the report; otherwise standard output.
        bool report;
        // Two requests never end; otherwise every one ends, and the run waits for its report.
        bool stalled_requests = true;
    };
    const std::vector<Case> cases = {
        {"standard output", false}, {"report", true}, {"report, every request ended", true, false}};
    // Far more log and report than a pipe holds (64 KiB), while two requests never end.
    const int quick = 2000;
    const std::string padding(60, 'p');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        FakeGitea server;
        server.start();
        const int stalled = c.stalled_requests ? 2 : 0;
        std::string list;
        if (c.stalled_requests) {
            list.append(E).append("stall-a\n").append(E).append("stall-b\n");
        }
        for (int i = 0; i < quick; ++i) {
            list += E + padding + std::to_string(i) + "\n";
        }
        dir.write_file("list.txt", list);
        const std::filesystem::path fifo = dir.path() / "stalled";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
        // Holds the FIFO open and never reads it, so writing to it blocks once it is full.
        const testsupport::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
        ASSERT_TRUE(reader.valid()) << std::strerror(errno);
        testsupport::RunArguments arguments(server.base_url());
        arguments.list_file("list.txt");
        testsupport::RunOptions options = testsupport::run_options(dir.path());
        if (c.report) {
            arguments.report(fifo.string());
            options.stdout_file = dir.path() / "log.txt";
        } else {
            options.stdout_file = fifo;
        }
        testsupport::RunningProcess process = testsupport::start_process(arguments.argv(), options);

        // Every request is sent: the workers never wait for the output.
        ASSERT_TRUE(server.wait_for_migrations(quick + stalled, 60s));
        if (!c.stalled_requests) {
            // The pool is done: the run is closing its books and waiting for its report.
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (read_file(dir.path() / "log.txt").find("Ready: 100%") == std::string::npos) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no end of the pool";
                std::this_thread::sleep_for(5ms);
            }
        }
        // Two different signals, which cannot merge into one pending signal; the lower number
        // is taken first.
        process.send_signal(SIGINT);
        process.send_signal(SIGTERM);
        const auto second = std::chrono::steady_clock::now();
        const testsupport::RunResult result = process.wait();

        EXPECT_EQ(result.exit_code, 128 + SIGTERM) << result.describe();
        // A bound to catch a run held up by its output, not a speed goal: the wait is bounded
        // in the code.
        EXPECT_LT(std::chrono::steady_clock::now() - second, 20s) << result.describe();
        const Strings err = testsupport::split_lines(result.err);
        ASSERT_GE(err.size(), 2U) << result.err;
        EXPECT_TRUE(err[0].starts_with("ferolan: stopping: waiting for ")) << err[0];
        EXPECT_THAT(
            err[1],
            ::testing::AnyOf(
                ::testing::StartsWith(fmt::format("Summary: {} entries: ", quick + stalled)),
                fmt::format("Summary: all {} entries were created", quick + stalled)));
    }
}

TEST(RunEnd, after_sigkill_the_report_holds_only_whole_lines) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    std::string list;
    std::set<std::string> urls;
    for (int i = 0; i < 1000; ++i) {
        const std::string url = E + "slow-10-k" + std::to_string(i);
        list += url + "\n";
        urls.insert(url);
    }
    dir.write_file("list.txt", list);
    testsupport::RunningProcess process = testsupport::start_process(
        testsupport::RunArguments(server.base_url()).list_file("list.txt").report(REPORT).argv(),
        testsupport::run_options(dir.path()));

    // Lines appear while the run goes on; the kill comes while more are being written.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::string seen;
    while (std::count(seen.begin(), seen.end(), '\n') < 20 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        seen = read_file(dir.path() / REPORT);
    }
    process.send_signal(SIGKILL);
    const testsupport::RunResult result = process.wait();

    ASSERT_EQ(result.signal, SIGKILL) << result.describe();
    ASSERT_GE(std::count(seen.begin(), seen.end(), '\n'), 20) << "report so far: " << seen;
    const std::vector<json> lines = report_lines(read_file(dir.path() / REPORT));
    EXPECT_GE(lines.size(), 20U);
    // Each entry has at most its provisional line, written before its request left, and then
    // its own.
    std::set<std::string> reported;
    std::set<std::string> provisional;
    for (const json& line : lines) {
        const bool before_sending = line.value("provisional", false);
        EXPECT_EQ(line.value("outcome", ""), before_sending ? "unknown" : "created") << line;
        EXPECT_TRUE(urls.contains(line.value("url", ""))) << line;
        EXPECT_TRUE((before_sending ? provisional : reported).insert(line.value("url", "")).second)
            << "twice: " << line;
        EXPECT_TRUE(before_sending || provisional.contains(line.value("url", "")))
            << "no provisional line before: " << line;
    }
}

TEST(RunEnd, a_refusal_of_the_whole_run_stops_it_and_one_of_a_repository_does_not) {
    struct Case {
        std::string name;
        testsupport::FakeGiteaOptions options;
        // -t's value.
        std::string token;
        Strings arguments;
        // Sets up the server's answers.
        std::function<void(FakeGitea&)> prepare;
        int entries;
        int jobs;
        // The status of every reply before the stop.
        int status;
        // The stop's record up to " N repositories …"; empty: the run goes on.
        std::string stop;
        // Of a run that goes on.
        Counts counts = {};
    };
    const auto nothing = [](FakeGitea&) {};
    const auto answer_all = [](int status, const std::string& message) {
        return [=](FakeGitea& server) {
            server.script_all({Answer{.status = status, .message = message}});
        };
    };
    // The first entry of a run that goes on is "first"; the others are created.
    const auto answer_first = [](const Answer& answer) {
        return [=](FakeGitea& server) { server.script("first", {answer}); };
    };
    testsupport::FakeGiteaOptions read_only;
    read_only.read_only_tokens = {GT};
    // A wrong token, or a group that is not there, ends the run at the check before sending;
    // these reads pass, and only the migrations refuse (a token revoked, a group deleted since).
    const auto token_refused = answer_all(401, "user does not exist [uid: 0, name: ]");
    testsupport::FakeGiteaOptions group_known;
    group_known.organisations = {"org", "nosuchorg"};
    const std::vector<Case> cases = {
        {"unknown_token",
         {},
         "BAD-token",
         {},
         token_refused,
         1000,
         10,
         401,
         "Gitea refused the token: user does not exist [uid: 0, name: ]."},
        {"unknown_token_one_left",
         {},
         "BAD-token",
         {},
         token_refused,
         2,
         1,
         401,
         "Gitea refused the token: user does not exist [uid: 0, name: ]."},
        {"token_without_scope",
         read_only,
         GT,
         {},
         nothing,
         30,
         3,
         403,
         "Gitea refused the token: token does not have at least one of required scope(s): "
         "[write:repository]."},
        {"no_such_group",
         group_known,
         GT,
         {"-g", "nosuchorg"},
         answer_all(422, "user does not exist [uid: 0, name: nosuchorg]"),
         30,
         3,
         422,
         "Gitea refused the group: user does not exist [uid: 0, name: nosuchorg]."},
        // Gitea's full stop goes, so that the record's own one ends the sentence.
        {"group_not_owned",
         {},
         GT,
         {"-g", "org"},
         answer_all(403, "Given user is not owner of organization."),
         30,
         3,
         403,
         "Gitea refused the group: Given user is not owner of organization."},
        {"group_is_a_user",
         {},
         GT,
         {"-g", "someone"},
         [](FakeGitea& server) {
             server.add_repository("someone", "theirs");
             server.script_all(
                 {Answer{.status = 403, .message = "Given user is not an organization."}});
         },
         30,
         3,
         403,
         "Gitea refused the group: Given user is not an organization."},
        {"migrations_disabled",
         {},
         GT,
         {},
         answer_all(403, "the site administrator has disabled migrations"),
         30,
         3,
         403,
         "Gitea refused the migration: the site administrator has disabled migrations."},
        {"exists",
         {},
         GT,
         {},
         [](FakeGitea& server) { server.add_repository("ferolan", "first"); },
         20,
         1,
         0,
         "",
         // Settled by a lookup among the token user's, whose login the check read.
         {.created = 19, .name_taken = 1}},
        {"owner_unknown_without_group",
         {},
         GT,
         {},
         answer_first({.status = 422, .message = "user does not exist [uid: 0, name: someone]"}),
         20,
         1,
         0,
         "",
         {.created = 19, .refused = 1}},
        {"refused_with_group",
         {},
         GT,
         {"-g", "org"},
         answer_first({.status = 422, .message = "[RepoName]: AlphaDashDot"}),
         20,
         1,
         0,
         "",
         {.created = 19, .refused = 1}},
        {"server_error",
         {},
         GT,
         {},
         answer_first({.status = 500, .message = "broken"}),
         20,
         1,
         0,
         "",
         {.created = 19, .server_error = 1}},
        {"transfer_failure",
         {},
         GT,
         {},
         answer_first({.delivery = Answer::Delivery::Drop}),
         20,
         1,
         0,
         "",
         // Two lookups found nothing under the name: safe to send again.
         {.created = 19, .not_created = 1}},
    };
    std::vector<Background> runs(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::string list = c.stop.empty() ? E + "first\n" : "";
        for (int n = c.stop.empty() ? 1 : 0; n < c.entries; ++n) {
            list += E + "r" + std::to_string(n) + "\n";
        }
        runs[i].dir->write_file("list.txt", list);
        runs[i].server = std::make_unique<FakeGitea>(c.options);
        runs[i].server->start();
        c.prepare(*runs[i].server);
        runs[i].process = testsupport::start_process(
            testsupport::RunArguments(runs[i].server->base_url(), c.token)
                .jobs(c.jobs)
                .list_file("list.txt")
                .add(c.arguments)
                .argv(),
            testsupport::run_options(runs[i].dir->path()));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const testsupport::RunResult result = runs[i].process->wait();
        const std::vector<testsupport::LogRecord> records = testsupport::outcome_records(result);
        const Strings err = testsupport::split_lines(result.err);
        const auto sent = static_cast<int>(runs[i].server->migration_count());
        if (c.stop.empty()) {
            EXPECT_EQ(result.exit_code, 0) << result.describe();
            EXPECT_EQ(sent, c.entries);
            EXPECT_EQ(records.size(), static_cast<std::size_t>(c.entries)) << result.out;
            ASSERT_FALSE(err.empty());
            EXPECT_EQ(err.front(), summary_line(c.counts));
            continue;
        }
        EXPECT_EQ(result.exit_code, 1) << result.describe();
        // Those in flight at the first refusal end; none starts after it.
        EXPECT_GE(sent, 1);
        EXPECT_LE(sent, c.jobs);
        ASSERT_EQ(records.size(), static_cast<std::size_t>(sent) + 1) << result.out;
        // Each a refusal of one of the requests sent.
        Strings refusals;
        for (const testsupport::RecordedRequest& request : runs[i].server->migrations()) {
            refusals.push_back(testsupport::cant_create_record(request.repo_name, c.status));
        }
        for (int n = 0; n < sent; ++n) {
            EXPECT_EQ(records[n].level, "ERROR");
            EXPECT_TRUE(std::any_of(refusals.begin(), refusals.end(), [&](const std::string& r) {
                return records[n].message.starts_with(r);
            })) << records[n].message;
        }
        const int left = c.entries - sent;
        const std::string not_attempted =
            left == 1 ? " 1 repository was not attempted."
                      : " " + std::to_string(left) + " repositories were not attempted.";
        // After the records of the requests that were in flight, before "Ready: 100%".
        EXPECT_EQ(records.back(), (testsupport::LogRecord{"ERROR", c.stop + not_attempted}));
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.front(), summary_line({.refused = sent, .not_started = left}));
    }
}

TEST(RunEnd, an_unwritable_report_file_ends_the_run_before_any_request) {
    const TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder");
    FakeGitea server;
    server.start();
    struct Case {
        std::string path;
        int error;
    };
    const std::vector<Case> cases = {{"folder", EISDIR}, {"missing/report.jsonl", ENOENT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const testsupport::RunResult result =
            testsupport::run_process(testsupport::RunArguments(server.base_url())
                                         .report(c.path)
                                         .urls({E + "one", E + "two"})
                                         .argv(),
                                     testsupport::run_options(dir.path()));

        EXPECT_EQ(result.exit_code, 1) << result.describe();
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "ferolan: error: cannot write report file '" + c.path +
                                  "': " + std::strerror(c.error) + "\n");
    }
    EXPECT_EQ(server.request_count(), 0U);
}

} // namespace

// SPDX-License-Identifier: MIT
// --continue REPORT: a run of the same sources again that sends only what the earlier run did not
// see done, with this run's terms, looking up first what may be there; into the same file
// without losing a line even when killed; and refusing a report that is not its own.

#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/report_lines.hpp"
#include "tests/support/request_recorder.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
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
const std::string GITHUB_TOKEN = "ghp-continue-7Hd2";

// The lines of a file, as they stand.
Strings lines_of(const std::filesystem::path& path) {
    std::ifstream file(path);
    Strings lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Each line of a report by its url, as it stands.
std::map<std::string, std::string> raw_lines_by_url(const std::filesystem::path& path) {
    std::map<std::string, std::string> lines;
    for (const std::string& line : lines_of(path)) {
        lines[json::parse(line).at("url").get<std::string>()] = line;
    }
    return lines;
}

// The bodies of the migrations from the `from`-th on, by clone address.
std::map<std::string, Strings> migrations_since(const FakeGitea& gitea, std::size_t from,
                                                std::vector<json>* bodies = nullptr) {
    std::map<std::string, Strings> by_address;
    const std::vector<testsupport::RecordedRequest> all = gitea.migrations();
    for (std::size_t index = from; index < all.size(); ++index) {
        const json& body = all[index].json.value();
        by_address[testsupport::given_clone_address(body)].push_back(all[index].repo_name);
        if (bodies != nullptr) {
            bodies->push_back(body);
        }
    }
    return by_address;
}

// A run into "org" of the entries of list.txt in `dir`.
testsupport::RunArguments run_of_list(const FakeGitea& gitea, const Strings& more) {
    testsupport::RunArguments arguments(gitea.base_url());
    arguments.add({"-g", "org"}).github_token(GITHUB_TOKEN).list_file("list.txt").wait(0).add(more);
    return arguments;
}

testsupport::RunResult run_in(const TempDir& dir, const testsupport::RunArguments& arguments) {
    return testsupport::run_process(arguments.argv(), testsupport::run_options(dir.path()));
}

TEST(Continue, sends_again_only_what_the_report_does_not_show_done_with_this_run_s_terms) {
    const TempDir dir;
    FakeGitea gitea;
    gitea.start();
    const std::string secret = "https://me:pw@example.com/owner/secret";
    ASSERT_TRUE(gitea.hold({.owner = "org",
                            .name = "mirrored",
                            .mirror = true,
                            .original_url = E + "mirrored",
                            .mirror_interval = "8h0m0s"}));
    gitea.script("failing", {{.status = 500}, {}});
    gitea.script("refused", {{.status = 422}, {}});
    // Cut off with nothing made, and cut off while the clone goes on to the end.
    gitea.script("vanished", {{.delivery = Answer::Delivery::Drop}, {}});
    gitea.script("cloned", {{.delivery = Answer::Delivery::Drop,
                             .goes_on = testsupport::GoingOn{.duration = 0ms}}});
    gitea.script("secret", {{.status = 500}, {}});
    const Strings entries = {E + "made",     E + "mirrored", E + "failing", E + "refused",
                             E + "vanished", E + "cloned",   secret};
    std::string list;
    for (const std::string& entry : entries) {
        list += entry + "\n";
    }
    dir.write_file("list.txt", list);

    const testsupport::RunResult first =
        run_in(dir, run_of_list(gitea, {"-q", "-j", "2", "--report", "first.jsonl"}));
    ASSERT_EQ(first.exit_code, 0) << first.describe();
    const auto first_report = testsupport::report_by_url(dir.path() / "first.jsonl");
    const std::map<std::string, std::string> first_outcomes = {
        {E + "made", "created"},
        {E + "mirrored", "already_mirrored"},
        {E + "failing", "server_error"},
        {E + "refused", "refused"},
        {E + "vanished", "unknown"},
        {E + "cloned", "unknown"},
        {"https://me:***@example.com/owner/secret", "server_error"}};
    for (const auto& [url, outcome] : first_outcomes) {
        ASSERT_EQ(first_report.at(url)["outcome"], outcome) << url;
    }
    ASSERT_TRUE(gitea.wait_for_migrations_to_end(10s));
    const std::size_t sent_first = gitea.migration_count();

    // With --sync, which leaves what an earlier run did alone.
    const testsupport::RunResult second = run_in(
        dir,
        run_of_list(gitea, {"--continue", "first.jsonl", "--report", "second.jsonl", "--sync"}));

    ASSERT_EQ(second.exit_code, 0) << second.describe();
    const std::vector<testsupport::RecordedRequest> syncs = gitea.syncs();
    ASSERT_EQ(syncs.size(), 1U);
    EXPECT_EQ(syncs[0].repo_name, "cloned");
    std::vector<json> bodies;
    const auto sent = migrations_since(gitea, sent_first, &bodies);
    EXPECT_THAT(sent, ::testing::UnorderedElementsAre(
                          ::testing::Key(E + "failing"), ::testing::Key(E + "refused"),
                          ::testing::Key(E + "vanished"), ::testing::Key(secret)));
    for (const json& body : bodies) {
        EXPECT_EQ(body.value("auth_token", ""), GITHUB_TOKEN) << body;
        EXPECT_EQ(body.at("private"), false) << body;
        EXPECT_EQ(body.at("repo_owner"), "org") << body;
    }
    const std::vector<testsupport::LogRecord> records = testsupport::outcome_records(second);
    EXPECT_THAT(records, ::testing::Contains(testsupport::LogRecord{
                             "INFO", "Skipping " + E + "made: done in an earlier run (created)"}));
    EXPECT_THAT(records,
                ::testing::Contains(testsupport::LogRecord{
                    "INFO", "org/cloned is already a mirror of " + E + "cloned; sync requested"}));

    // Done entries keep their line as it was; every other one says what became of it now and
    // with which terms.
    const auto first_lines = raw_lines_by_url(dir.path() / "first.jsonl");
    const auto second_lines = raw_lines_by_url(dir.path() / "second.jsonl");
    ASSERT_EQ(second_lines.size(), entries.size());
    EXPECT_EQ(second_lines.at(E + "made"), first_lines.at(E + "made"));
    EXPECT_EQ(second_lines.at(E + "mirrored"), first_lines.at(E + "mirrored"));
    for (const auto& [url, text] : second_lines) {
        SCOPED_TRACE(url);
        const json line = json::parse(text);
        EXPECT_EQ(line["outcome"],
                  url == E + "cloned" || url == E + "mirrored" ? "already_mirrored" : "created");
        EXPECT_EQ(line["server"], gitea.base_url());
        EXPECT_EQ(line["owner"], "org");
        EXPECT_EQ(line["private"], false);
        EXPECT_EQ(line["github_token_sent"], true);
        EXPECT_EQ(line["origin"], "given");
    }
}

TEST(Continue, into_its_own_report_a_continuation_killed_half_way_loses_nothing) {
    const TempDir dir;
    FakeGitea gitea;
    gitea.start();
    constexpr int entries = 16;
    std::string list;
    Strings urls;
    for (int index = 0; index < entries; ++index) {
        const std::string name = fmt::format("r{:02}", index);
        urls.push_back(E + name);
        list += E + name + "\n";
        // Every other one fails at first, and is slow when sent again.
        if (index % 2 == 0) {
            gitea.script(name, {{.status = 500}, {.delay = 300ms}, {}});
        }
    }
    dir.write_file("list.txt", list);
    const Strings in_place = {"-q", "--continue", "report.jsonl", "--report", "report.jsonl"};
    const testsupport::RunResult first =
        run_in(dir, run_of_list(gitea, {"-q", "-j", "4", "--report", "report.jsonl"}));
    ASSERT_EQ(first.exit_code, 0) << first.describe();
    const Strings first_lines = lines_of(dir.path() / "report.jsonl");
    ASSERT_EQ(first_lines.size(), static_cast<std::size_t>(entries));
    const std::size_t sent_first = gitea.migration_count();

    testsupport::RunningProcess killed = testsupport::start_process(
        run_of_list(gitea, in_place).jobs(1).argv(), testsupport::run_options(dir.path()));
    ASSERT_TRUE(gitea.wait_for_migrations(sent_first + 3, 30s));
    ASSERT_TRUE(killed.send_signal(SIGKILL));
    static_cast<void>(killed.wait());

    // Every line the first run wrote is still there, whatever came after it.
    const Strings after_kill = lines_of(dir.path() / "report.jsonl");
    ASSERT_GE(after_kill.size(), first_lines.size());
    EXPECT_EQ(Strings(after_kill.begin(), after_kill.begin() + entries), first_lines);
    for (const std::string& line : after_kill) {
        EXPECT_TRUE(json::accept(line)) << line;
    }

    const testsupport::RunResult last = run_in(dir, run_of_list(gitea, in_place).add({"--check"}));
    ASSERT_EQ(last.exit_code, 0) << last.describe();
    // One line per entry again, each where the entry's first line was, each done.
    const Strings compacted = lines_of(dir.path() / "report.jsonl");
    ASSERT_EQ(compacted.size(), static_cast<std::size_t>(entries));
    for (int index = 0; index < entries; ++index) {
        const json before = json::parse(first_lines[static_cast<std::size_t>(index)]);
        const json now = json::parse(compacted[static_cast<std::size_t>(index)]);
        EXPECT_EQ(now["url"], before["url"]);
        if (before["outcome"] == "created") {
            EXPECT_EQ(compacted[static_cast<std::size_t>(index)],
                      first_lines[static_cast<std::size_t>(index)]);
        } else {
            EXPECT_THAT(now["outcome"].get<std::string>(),
                        ::testing::AnyOf("created", "already_mirrored"))
                << now;
        }
    }
    // Nothing the first run created was asked for again.
    for (const auto& [address, names] : migrations_since(gitea, sent_first)) {
        const std::size_t index =
            static_cast<std::size_t>(std::find(urls.begin(), urls.end(), address) - urls.begin());
        EXPECT_EQ(index % 2, 0U) << address;
    }
}

TEST(Continue, a_stopped_continuation_keeps_every_earlier_line_of_the_entries_it_did_not_reach) {
    const TempDir dir;
    FakeGitea gitea;
    gitea.start();
    // Fails at first, then is held when sent again: the continuation is stopped meanwhile.
    gitea.script("held", {{.status = 500}, {.delivery = Answer::Delivery::Stall}});
    gitea.script("vanished", {{.delivery = Answer::Delivery::Drop}, {}});
    dir.write_file("list.txt", E + "held\n" + E + "made\n" + E + "vanished\n");
    const testsupport::RunResult first =
        run_in(dir, run_of_list(gitea, {"-q", "-j", "1", "--report", "report.jsonl"}));
    ASSERT_EQ(first.exit_code, 0) << first.describe();
    const auto first_lines = raw_lines_by_url(dir.path() / "report.jsonl");
    ASSERT_EQ(json::parse(first_lines.at(E + "vanished"))["outcome"], "unknown");
    const std::size_t sent_first = gitea.migration_count();

    testsupport::RunningProcess stopped = testsupport::start_process(
        run_of_list(gitea, {"-q", "--continue", "report.jsonl", "--report", "report.jsonl"})
            .jobs(1)
            .argv(),
        testsupport::run_options(dir.path()));
    ASSERT_TRUE(gitea.wait_for_migrations(sent_first + 1, 30s));
    // Two different signals, which cannot merge: the second closes the books at once.
    ASSERT_TRUE(stopped.send_signal(SIGINT));
    ASSERT_TRUE(stopped.send_signal(SIGTERM));
    const testsupport::RunResult result = stopped.wait();
    ASSERT_EQ(result.exit_code, 128 + SIGTERM) << result.describe();

    // The latest line of each entry: the one done stands as it was, the one that may be there
    // still says so, and the one in flight is unknown.
    const auto latest = raw_lines_by_url(dir.path() / "report.jsonl");
    EXPECT_EQ(latest.at(E + "made"), first_lines.at(E + "made"));
    EXPECT_EQ(json::parse(latest.at(E + "vanished"))["outcome"], "unknown")
        << latest.at(E + "vanished");
    EXPECT_EQ(json::parse(latest.at(E + "held"))["outcome"], "unknown") << latest.at(E + "held");
}

TEST(Continue, a_second_signal_leaves_an_entry_looked_up_and_sent_unknown_as_any_in_flight) {
    const TempDir dir;
    FakeGitea gitea;
    gitea.start();
    // Neither gets a reply at first; sent again, the first is held until the run is stopped.
    gitea.script("sent",
                 {{.delivery = Answer::Delivery::Drop}, {.delivery = Answer::Delivery::Stall}});
    gitea.script("later", {{.delivery = Answer::Delivery::Drop}});
    dir.write_file("list.txt", E + "sent\n" + E + "later\n");
    const testsupport::RunResult first =
        run_in(dir, run_of_list(gitea, {"-q", "-j", "1", "--report", "report.jsonl"}));
    ASSERT_EQ(first.exit_code, 0) << first.describe();
    const auto first_lines = raw_lines_by_url(dir.path() / "report.jsonl");
    ASSERT_EQ(json::parse(first_lines.at(E + "sent"))["outcome"], "unknown");
    ASSERT_EQ(json::parse(first_lines.at(E + "later"))["outcome"], "unknown");
    const std::size_t sent_first = gitea.migration_count();

    testsupport::RunningProcess stopped = testsupport::start_process(
        run_of_list(gitea, {"--continue", "report.jsonl", "--report", "report.jsonl"})
            .jobs(1)
            .argv(),
        testsupport::run_options(dir.path()));
    // Looked up, found free and sent again: its request has left.
    ASSERT_TRUE(gitea.wait_for_migrations(sent_first + 1, 30s));
    ASSERT_TRUE(stopped.send_signal(SIGINT));
    // Once the first is taken, so that the two are not merged into one pending signal.
    ASSERT_TRUE(stopped.wait_for_error_text("ferolan: stopping: ", 30s));
    ASSERT_TRUE(stopped.send_signal(SIGINT));
    const testsupport::RunResult result = stopped.wait();
    ASSERT_EQ(result.exit_code, 128 + SIGINT) << result.describe();

    // The one in flight may have been made, as any request in flight; the one never reached
    // keeps its earlier kind, to be looked up by the next continuation all the same.
    const auto latest = raw_lines_by_url(dir.path() / "report.jsonl");
    const json sent = json::parse(latest.at(E + "sent"));
    EXPECT_EQ(sent["outcome"], "unknown") << sent;
    EXPECT_EQ(sent["message"], "the run ended while the request was in flight") << sent;
    EXPECT_FALSE(sent.contains("provisional")) << sent;
    const json later = json::parse(latest.at(E + "later"));
    EXPECT_EQ(later["outcome"], "unknown") << later;
    EXPECT_EQ(later["message"], "not looked up again: the run stopped first") << later;
    EXPECT_EQ(gitea.migration_count(), sent_first + 1);
}

// Each entry's line is in the report before its request leaves, so a kill while requests are
// in flight leaves none of them unreported: the continuation looks each up instead of sending it.
TEST(Continue, after_a_sigkill_every_request_that_had_left_is_looked_up_not_sent_again) {
    const TempDir dir;
    FakeGitea gitea;
    gitea.start();
    constexpr std::size_t jobs = 4;
    constexpr std::size_t entries = 10;
    std::string list;
    Strings names;
    for (std::size_t index = 0; index < entries; ++index) {
        // The first taken never get their reply (the server makes the repository at once).
        names.push_back(fmt::format("{}k{:02}", index < jobs ? "slow-600000-" : "", index));
        list += E + names.back() + "\n";
    }
    dir.write_file("list.txt", list);
    const Strings in_place = {"--continue", "report.jsonl", "--report", "report.jsonl"};
    testsupport::RunningProcess killed = testsupport::start_process(
        run_of_list(gitea, {"--report", "report.jsonl", "-j", std::to_string(jobs)}).argv(),
        testsupport::run_options(dir.path()));
    ASSERT_TRUE(gitea.wait_for_migrations(jobs, 60s));
    ASSERT_TRUE(killed.send_signal(SIGKILL));
    static_cast<void>(killed.wait());
    const std::size_t before = gitea.request_count();

    const testsupport::RunResult continued =
        run_in(dir, run_of_list(gitea, {"-j", std::to_string(jobs)}).add(in_place));
    EXPECT_EQ(continued.exit_code, 0) << continued.describe();
    std::map<std::string, std::size_t> posts;
    std::set<std::string> looked_up;
    const std::vector<testsupport::RecordedRequest> all = gitea.requests();
    for (const testsupport::RecordedRequest& request : all) {
        if (request.method == "POST") {
            const std::string name = request.json.value().at("repo_name").get<std::string>();
            ++posts[name];
            EXPECT_TRUE(request.index < before || !posts.contains(name) || posts[name] == 1)
                << name;
        } else if (request.index >= before && request.path.starts_with("/api/v1/repos/org/")) {
            looked_up.insert(request.path.substr(std::string("/api/v1/repos/org/").size()));
        }
    }
    for (std::size_t index = 0; index < entries; ++index) {
        SCOPED_TRACE(names[index]);
        EXPECT_EQ(posts[names[index]], 1U) << "POSTed once over both runs";
        if (index < jobs) {
            EXPECT_TRUE(looked_up.contains(names[index])) << "looked up after the kill";
        }
    }
    // One line per entry once the continuation has compacted the report.
    EXPECT_EQ(lines_of(dir.path() / "report.jsonl").size(), entries);
}

TEST(Continue, a_report_not_of_this_run_or_unreadable_is_refused_before_anything_is_sent) {
    FakeGitea gitea;
    gitea.start();
    const auto line = [&](const std::string& server, const json& owner) {
        return json{{"url", E + "one"},          {"name", "one"},
                    {"outcome", "server_error"}, {"status", 500},
                    {"message", nullptr},        {"full_name", nullptr},
                    {"server", server},          {"owner", owner},
                    {"private", false},          {"github_token_sent", false},
                    {"origin", "given"}}
                   .dump() +
               "\n";
    };
    struct Row {
        std::string report;
        Strings more;
        // Standard error's last line; empty when the run goes on.
        std::string error;
    };
    const std::string here = gitea.base_url();
    // clang-format off
    const std::vector<Row> rows = {
        {line("http://127.0.0.1:1", "org"), {"-g", "org"}, fmt::format("ferolan: error: report.jsonl was written for org at http://127.0.0.1:1, not for org at {}; nothing was sent", here)},
        {line(here, "other"), {"-g", "org"}, fmt::format("ferolan: error: report.jsonl was written for other at {0}, not for org at {0}; nothing was sent", here)},
        // Without -g, the owner is the token's user, known once the server has said it.
        {line(here, "someone"), {}, fmt::format("ferolan: error: report.jsonl was written for someone at {0}, not for ferolan at {0}; nothing was sent", here)},
        // Every line is checked, not only the last that names its run.
        {line("http://127.0.0.1:1", "org") + line(here, "org"), {"-g", "org"}, fmt::format("ferolan: error: report.jsonl was written for org at http://127.0.0.1:1, not for org at {}; nothing was sent", here)},
        {line(here, "x\nferolan: error: forged"), {"-g", "org"}, fmt::format("ferolan: error: report.jsonl was written for x\\nferolan: error: forged at {0}, not for org at {0}; nothing was sent", here)},
        {line(here + "/", "ORG"), {"-g", "org"}, ""},
        {line(here, nullptr), {"-g", "org"}, ""},
        {line(here, "org") + "{\"url\":\n", {"-g", "org"}, "ferolan: error: cannot read report file 'report.jsonl': line 2: not a JSON object"},
        {R"({"url":"x","name":"x","outcome":"lost"})" "\n", {"-g", "org"}, "ferolan: error: cannot read report file 'report.jsonl': line 1: unknown outcome 'lost'"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.report);
        const TempDir dir;
        dir.write_file("report.jsonl", row.report);
        const std::size_t sent_before = gitea.migration_count();
        testsupport::RunArguments arguments(gitea.base_url());
        arguments.add(row.more)
            .wait(0)
            .add({"-q"})
            .continue_from("report.jsonl")
            .report("report.jsonl");
        const testsupport::RunResult result = run_in(dir, arguments.urls({E + "one"}));
        if (row.error.empty()) {
            EXPECT_EQ(result.exit_code, 0) << result.describe();
            EXPECT_EQ(gitea.migration_count(), sent_before + 1);
            continue;
        }
        EXPECT_EQ(result.exit_code, 1) << result.describe();
        EXPECT_THAT(result.err, ::testing::EndsWith(row.error + "\n"));
        EXPECT_EQ(gitea.migration_count(), sent_before);
        EXPECT_EQ(lines_of(dir.path() / "report.jsonl").size(),
                  static_cast<std::size_t>(std::count(row.report.begin(), row.report.end(), '\n')));
    }
    const TempDir dir;
    const testsupport::RunResult missing = run_in(
        dir, testsupport::RunArguments(gitea.base_url()).continue_from("gone.jsonl").urls({E}));
    EXPECT_EQ(missing.exit_code, 1) << missing.describe();
    EXPECT_THAT(
        missing.err,
        ::testing::HasSubstr("cannot read report file 'gone.jsonl': No such file or directory"));
}

TEST(Continue, trusts_a_line_only_as_far_as_it_says_and_shows_none_of_its_secrets) {
    FakeGitea gitea;
    gitea.start();
    const TempDir dir;
    const std::string here = gitea.base_url();
    const auto line = [&](const std::string& name, const std::string& outcome, const json& owner,
                          bool private_mirror, const std::string& message) {
        return json{{"url", E + name},
                    {"name", name},
                    {"outcome", outcome},
                    {"status", nullptr},
                    {"message", message},
                    {"full_name", nullptr},
                    {"server", here},
                    {"owner", owner},
                    {"private", private_mirror},
                    {"github_token_sent", true},
                    {"origin", "given"}}
            .dump();
    };
    // A private mirror that failed; one done for an owner not known then; one done here whose
    // line holds the token, last and without a line feed, as an editor may save it.
    const std::string kept_done = line("done", "created", "org", false, "token " + GITHUB_TOKEN);
    dir.write_file("report.jsonl", line("private", "server_error", "org", true, "") + "\n" +
                                       line("unowned", "created", nullptr, false, "") + "\n" +
                                       kept_done);
    const auto continued = [&](const std::string& report, const Strings& names) {
        testsupport::RunArguments arguments(gitea.base_url());
        const Strings urls = testsupport::addresses(E, names);
        arguments.add({"-g", "org", "-q"}).github_token(GITHUB_TOKEN).wait(0);
        return run_in(dir, arguments.continue_from("report.jsonl").report(report).urls(urls));
    };

    const testsupport::RunResult copied = continued("copy.jsonl", {"private", "unowned", "done"});
    ASSERT_EQ(copied.exit_code, 0) << copied.describe();
    std::vector<json> bodies;
    const std::map<std::string, Strings> sent = migrations_since(gitea, 0, &bodies);
    EXPECT_EQ(sent, (std::map<std::string, Strings>{{E + "private", {"private"}},
                                                    {E + "unowned", {"unowned"}}}));
    for (const json& body : bodies) {
        EXPECT_EQ(body.at("private"), body.at("clone_addr") == E + "private") << body;
    }
    // Looked up before it was sent, as Gitea holds nothing under its name.
    const std::vector<testsupport::RecordedRequest> requests = gitea.requests();
    EXPECT_TRUE(std::any_of(
        requests.begin(), requests.end(), [](const testsupport::RecordedRequest& request) {
            return request.method == "GET" && request.path.ends_with("/repos/org/unowned");
        }));
    const std::map<std::string, std::string> copy = raw_lines_by_url(dir.path() / "copy.jsonl");
    ASSERT_EQ(copy.size(), 3U);
    EXPECT_EQ(copy.at(E + "done"), line("done", "created", "org", false, "token ***"));
    EXPECT_THAT(copied.err + copied.out, ::testing::Not(::testing::HasSubstr(GITHUB_TOKEN)));

    // In place, the last line is kept and the lines written after it start a line of their own.
    const std::size_t sent_before = gitea.migration_count();
    const testsupport::RunResult in_place = continued("report.jsonl", {"done", "again"});
    ASSERT_EQ(in_place.exit_code, 0) << in_place.describe();
    EXPECT_EQ(migrations_since(gitea, sent_before),
              (std::map<std::string, Strings>{{E + "again", {"again"}}}));
    const std::map<std::string, std::string> lines = raw_lines_by_url(dir.path() / "report.jsonl");
    EXPECT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines.at(E + "done"), kept_done);
}

TEST(Continue, an_older_report_s_lines_are_taken_as_this_run_s_and_the_dry_run_shows_them_done) {
    const TempDir dir;
    FakeGitea gitea;
    gitea.start();
    // As a ferolan that did not yet say whom a report was for wrote it.
    dir.write_file("old.jsonl", json{{"url", E + "made"},
                                     {"name", "made"},
                                     {"outcome", "created"},
                                     {"status", 201},
                                     {"message", nullptr},
                                     {"full_name", "org/made"}}
                                        .dump() +
                                    "\n");
    const auto arguments = [&](const Strings& more) {
        testsupport::RunArguments run(gitea.base_url());
        run.add({"-g", "org", "-q", "--mirror-interval", "8h"})
            .continue_from("old.jsonl")
            .add(more)
            .urls({E + "made", E + "new"});
        return run;
    };
    const std::string warning = "ferolan: warning: 1 line of old.jsonl does not say which server "
                                "and owner it was written for (an older ferolan wrote it); it is "
                                "taken as this run's\n";

    const testsupport::RunResult dry = run_in(dir, arguments({"--dry-run"}));
    ASSERT_EQ(dry.exit_code, 0) << dry.describe();
    EXPECT_EQ(dry.out, fmt::format("{0}made -> org/made, public, every 8h: done in an earlier run\n"
                                   "{0}new -> org/new, public, every 8h: would be created\n",
                                   E));
    EXPECT_EQ(dry.err, warning);

    const testsupport::RunResult real = run_in(dir, arguments({}));
    ASSERT_EQ(real.exit_code, 0) << real.describe();
    EXPECT_EQ(real.err, warning);
    EXPECT_EQ(migrations_since(gitea, 0), (std::map<std::string, Strings>{{E + "new", {"new"}}}));
}

} // namespace

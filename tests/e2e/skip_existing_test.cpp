// SPDX-License-Identifier: MIT
// --skip-existing looks each name up before sending, so a nightly run sends only what is new;
// and a dry run that shows what Gitea holds under each name, asking it nothing but GETs.

#include "tests/support/fake_gitea.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/report_lines.hpp"
#include "tests/support/request_recorder.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using testsupport::FakeGitea;
using testsupport::LogRecord;
using testsupport::report_by_url;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

const std::string E = "https://example.com/owner/";
const std::string REPORT = "report.jsonl";

// The migration requests among `requests`, by the name they ask for.
Strings migrations_sent(const std::vector<testsupport::RecordedRequest>& requests) {
    Strings names;
    for (const testsupport::RecordedRequest& request : requests) {
        if (request.method == "POST") {
            names.push_back(request.repo_name);
        }
    }
    return names;
}

// The run of `urls` into the organisation "org" against `server`, its report in `dir`.
testsupport::RunResult run_into_org(const FakeGitea& server, const TempDir& dir,
                                    const Strings& urls, const Strings& more = {}) {
    return testsupport::run_process(testsupport::RunArguments(server.base_url())
                                        .add({"-g", "org"})
                                        .jobs(1)
                                        .report(REPORT)
                                        .add(more)
                                        .urls(urls)
                                        .argv(),
                                    testsupport::run_options(dir.path()));
}

TEST(SkipExisting, the_second_night_sends_nothing_and_counts_every_entry_already_mirrored) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    const Strings urls = {E + "one", E + "two.git", "https://me:pw@example.com/owner/three"};
    const testsupport::RunResult first = run_into_org(server, dir, urls);
    ASSERT_EQ(first.exit_code, 0) << first.describe();
    const std::size_t first_night = server.request_count();

    const testsupport::RunResult second = run_into_org(server, dir, urls, {"--skip-existing"});

    ASSERT_EQ(second.exit_code, 0) << second.describe();
    const std::vector<testsupport::RecordedRequest> all = server.requests();
    const std::vector<testsupport::RecordedRequest> tonight(
        all.begin() + static_cast<std::ptrdiff_t>(first_night), all.end());
    EXPECT_EQ(testsupport::requests_other_than_get(tonight), Strings{});
    // The check of the token and the group, then one lookup per entry.
    EXPECT_EQ(tonight.size(), 2 + urls.size());
    EXPECT_EQ(
        testsupport::outcome_records(second),
        (std::vector<LogRecord>{
            {"INFO", "org/one is already a mirror of " + E + "one"},
            {"INFO", "org/two is already a mirror of " + E + "two.git"},
            {"INFO", "org/three is already a mirror of https://me:***@example.com/owner/three"}}));
    for (const auto& [url, line] : report_by_url(dir.path() / REPORT)) {
        SCOPED_TRACE(url);
        EXPECT_EQ(line["outcome"], "already_mirrored") << line;
        EXPECT_EQ(line["settled"], "looked_up_before_sending") << line;
        EXPECT_EQ(line["status"], nullptr) << line;
    }
    EXPECT_EQ(report_by_url(dir.path() / REPORT).size(), urls.size());
    EXPECT_EQ(second.err.find("Not created:"), std::string::npos) << second.err;
}

TEST(SkipExisting, a_held_name_is_told_in_an_info_record_and_only_a_free_one_is_sent) {
    struct Row {
        std::string name;
        // What the server holds as org/NAME before the run, if anything.
        std::optional<testsupport::HeldRepository> held;
        std::string outcome;
        std::string record;
        // The report's `settled`; null when the request was sent.
        json settled;
        json message = nullptr;
    };
    const auto mirror = [](const std::string& name, std::string of, std::string interval) {
        return testsupport::HeldRepository{.owner = "org",
                                           .name = name,
                                           .mirror = true,
                                           .original_url = std::move(of),
                                           .mirror_interval = std::move(interval)};
    };
    const std::string before = "looked_up_before_sending";
    // One run, one worker: the records come in list order.
    const std::vector<Row> rows = {
        {.name = "same",
         .held = mirror("same", "https://EXAMPLE.com/owner/same.git", "347h0m0s"),
         .outcome = "already_mirrored",
         .record = "org/same is already a mirror of " + E + "same",
         .settled = before},
        {.name = "cloning",
         .held = mirror("cloning", E + "cloning", ""),
         .outcome = "being_migrated",
         .record = "org/cloning is being migrated from " + E + "cloning",
         .settled = before},
        {.name = "theirs",
         .held = mirror("theirs", "https://example.org/bob/THEIRS.git", "8h0m0s"),
         .outcome = "name_taken",
         .record = "org/theirs is taken by the mirror of https://example.org/bob/THEIRS.git",
         .settled = before,
         .message = "name taken by the mirror of https://example.org/bob/THEIRS.git"},
        {.name = "plain",
         .held = testsupport::HeldRepository{.owner = "org", .name = "plain"},
         .outcome = "name_taken",
         .record = "org/plain is taken by a repository that is not a mirror",
         .settled = before,
         .message = "name taken by a repository that is not a mirror"},
        {.name = "free",
         .held = std::nullopt,
         .outcome = "created",
         .record = "Repository org/free has been created",
         .settled = nullptr},
    };
    const TempDir dir;
    FakeGitea server;
    server.start();
    Strings urls;
    std::vector<LogRecord> records;
    for (const Row& row : rows) {
        if (row.held) {
            ASSERT_TRUE(server.hold(*row.held));
        }
        urls.push_back(E + row.name);
        records.push_back({"INFO", row.record});
    }

    const testsupport::RunResult result = run_into_org(server, dir, urls, {"--skip-existing"});

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_EQ(testsupport::outcome_records(result), records);
    EXPECT_EQ(migrations_sent(server.requests()), Strings{"free"});
    std::map<std::string, json> lines = report_by_url(dir.path() / REPORT);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const json& line = lines[E + row.name];
        EXPECT_EQ(line["outcome"], row.outcome) << line;
        EXPECT_EQ(line.value("settled", json(nullptr)), row.settled) << line;
        EXPECT_EQ(line["message"], row.message) << line;
        EXPECT_EQ(line["full_name"], "org/" + row.name) << line;
    }
}

TEST(SkipExisting, the_second_of_two_same_named_sources_finds_the_first_s_mirror_unsent) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    const std::string first = "https://example.com/alice/dup";
    const std::string second = "https://example.org/bob/DUP.git";

    const testsupport::RunResult result =
        run_into_org(server, dir, {first, second}, {"--skip-existing"});

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_EQ(migrations_sent(server.requests()), Strings{"dup"});
    std::map<std::string, json> lines = report_by_url(dir.path() / REPORT);
    EXPECT_EQ(lines[first]["outcome"], "created") << lines[first];
    EXPECT_EQ(lines[second]["outcome"], "name_taken") << lines[second];
    EXPECT_EQ(lines[second]["message"], "name taken by the mirror of " + first) << lines[second];
    EXPECT_NE(result.err.find("  name taken " + second + ": name taken by the mirror of " + first),
              std::string::npos)
        << result.err;
}

TEST(SkipExisting, a_signal_ends_the_lookup_in_flight_and_nothing_is_sent_after_it) {
    // The server answers the check before sending, then holds every lookup until the test ends.
    const TempDir dir;
    testsupport::HttpTestServer server("holding server", {});
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t lookups = 0;
    std::size_t posts = 0;
    bool released = false;
    server.routes().Get("/api/v1/user", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"id":1,"login":"ferolan"})", "application/json");
    });
    server.routes().Get(
        "/api/v1/repos/.*", [&](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex);
            ++lookups;
            changed.notify_all();
            // A bound against a hang of the test, not a pace.
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
            response.status = 404;
        });
    server.routes().Post(".*", [&](const httplib::Request&, httplib::Response& response) {
        const std::scoped_lock lock(mutex);
        ++posts;
        response.status = 500;
    });
    server.start();
    testsupport::RunningProcess process =
        testsupport::start_process(testsupport::RunArguments(server.base_url())
                                       .jobs(1)
                                       .report(REPORT)
                                       .add({"--skip-existing"})
                                       .urls({E + "first", E + "second"})
                                       .argv(),
                                   testsupport::run_options(dir.path()));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return lookups > 0; }));
    }
    ASSERT_TRUE(process.send_signal(SIGINT));
    const testsupport::RunResult result = process.wait();
    {
        const std::scoped_lock lock(mutex);
        released = true;
        EXPECT_EQ(lookups, 1U);
        EXPECT_EQ(posts, 0U);
    }
    changed.notify_all();
    server.stop();

    EXPECT_EQ(result.exit_code, 128 + SIGINT) << result.describe();
    const auto lines = report_by_url(dir.path() / REPORT);
    for (const std::string name : {"first", "second"}) {
        EXPECT_EQ(lines.at(E + name)["outcome"], "not_started") << name;
    }
}

TEST(SkipExisting, without_a_known_owner_every_entry_is_sent_and_one_line_says_so) {
    const TempDir dir;
    // Without read:user the token's login stays unknown, and there is no -g.
    testsupport::FakeGiteaOptions no_read_user;
    no_read_user.read_user_scope = false;
    FakeGitea server(no_read_user);
    server.start();
    ASSERT_TRUE(server.hold({.owner = "ferolan",
                             .name = "one",
                             .mirror = true,
                             .original_url = E + "one",
                             .mirror_interval = "8h0m0s"}));

    const testsupport::RunResult result =
        testsupport::run_process(testsupport::RunArguments(server.base_url())
                                     .skip_existing()
                                     .jobs(1)
                                     .urls({E + "one", E + "two"})
                                     .argv(),
                                 testsupport::run_options(dir.path()));

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_EQ(migrations_sent(server.requests()), (Strings{"one", "two"}));
    const Strings err = testsupport::split_lines(result.err);
    ASSERT_GE(err.size(), 3U) << result.err;
    EXPECT_TRUE(err[0].starts_with("ferolan: warning: the token and the owner were not checked "
                                   "first: "))
        << result.err;
    EXPECT_EQ(err[1], "ferolan: warning: --skip-existing looks nothing up: no -g/--group is given "
                      "and the token's user is not known; every entry is sent");
    EXPECT_TRUE(err[2].starts_with("Summary: ")) << result.err;
}

TEST(DryRun, shows_what_gitea_holds_under_each_name_asking_only_what_it_holds) {
    FakeGitea server;
    server.start();
    const auto hold = [&](const std::string& name, bool mirror, const std::string& of,
                          const std::string& interval) {
        ASSERT_TRUE(server.hold({.owner = "org",
                                 .name = name,
                                 .mirror = mirror,
                                 .original_url = of,
                                 .mirror_interval = interval}));
    };
    hold("mine", true, E + "mine", "347h0m0s");
    hold("cloning", true, E + "cloning", "");
    hold("theirs", true, "https://example.org/bob/theirs", "8h0m0s");
    hold("plain", false, "", "");
    const Strings urls = {E + "free",   E + "mine",  E + "cloning",
                          E + "theirs", E + "plain", E + "x.GIT"};

    const testsupport::RunResult result =
        testsupport::run_process(testsupport::RunArguments(server.base_url())
                                     .add({"-g", "org", "--dry-run"})
                                     .jobs(3)
                                     .urls(urls)
                                     .argv(),
                                 testsupport::run_options());

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    const Strings found = {": would be created",
                           ": already mirrored",
                           ": being migrated",
                           ": name taken by the mirror of https://example.org/bob/theirs",
                           ": name taken by a repository that is not a mirror",
                           ": would be refused"};
    const Strings lines = testsupport::split_lines(result.out);
    ASSERT_EQ(lines.size(), urls.size()) << result.out;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        SCOPED_TRACE(urls[i]);
        EXPECT_TRUE(lines[i].starts_with(urls[i] + " -> org/")) << lines[i];
        EXPECT_TRUE(lines[i].ends_with("h" + found[i])) << lines[i];
    }
    // One GET per name Gitea would take, and nothing that could change the server.
    EXPECT_EQ(testsupport::requests_other_than_get(server.requests()), Strings{});
    // After the check of the token and the group (two GETs).
    EXPECT_EQ(server.request_count(), 2 + urls.size() - 1);
}

TEST(DryRun, a_server_it_cannot_reach_leaves_today_s_plan_and_one_warning) {
    const testsupport::RefusingPort closed;
    const Strings urls = {E + "a", E + "b", E + "c", E + "d"};

    const testsupport::RunResult result =
        testsupport::run_process(testsupport::RunArguments(closed.base_url())
                                     .add({"-g", "org", "--dry-run"})
                                     .jobs(2)
                                     .urls(urls)
                                     .argv(),
                                 testsupport::run_options());

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    const Strings lines = testsupport::split_lines(result.out);
    ASSERT_EQ(lines.size(), urls.size()) << result.out;
    // Each line ends with its interval, as it did before the destination was looked at.
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.ends_with("h")) << line;
    }
    const Strings warnings = testsupport::split_lines(result.err);
    ASSERT_EQ(warnings.size(), 1U) << result.err;
    EXPECT_TRUE(warnings[0].starts_with(
        "ferolan: warning: the destination was not checked: the Gitea server at " +
        closed.base_url() + " cannot be reached: "))
        << result.err;
}

} // namespace

namespace {

// `count` entries E + "repo-N", every one but each fiftieth already mirrored in "org".
struct ManyEntries {
    Strings urls;
    std::size_t held = 0;

    ManyEntries(FakeGitea& server, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = fmt::format("repo-{}", i);
            urls.push_back(E + name);
            if (is_held(i)) {
                EXPECT_TRUE(server.hold({.owner = "org",
                                         .name = name,
                                         .mirror = true,
                                         .original_url = E + name,
                                         .mirror_interval = "347h0m0s"}));
                ++held;
            }
        }
    }
    [[nodiscard]] static bool is_held(std::size_t i) { return i % 50 != 49; }
};

} // namespace

TEST(ManyUnderOneOwner, are_answered_from_its_listing_read_in_pages_not_one_lookup_each) {
    struct Run {
        std::string name;
        Strings options;
    };
    for (const Run& how :
         {Run{"dry run", {"--dry-run"}}, Run{"skip existing", {"--skip-existing"}}}) {
        SCOPED_TRACE(how.name);
        const TempDir dir;
        FakeGitea server;
        server.start();
        const ManyEntries entries(server, 5'000);
        ASSERT_EQ(entries.held, 4'900U);
        {
            std::ofstream list(dir.path() / "list.txt");
            for (const std::string& url : entries.urls) {
                list << url << '\n';
            }
        }

        const testsupport::RunResult result =
            testsupport::run_process(testsupport::RunArguments(server.base_url())
                                         .add({"-g", "org"})
                                         .report(REPORT)
                                         .add(how.options)
                                         .list_file((dir.path() / "list.txt").string())
                                         .argv(),
                                     testsupport::run_options(dir.path()));

        ASSERT_EQ(result.exit_code, 0) << result.describe();
        if (how.options[0] == "--dry-run") {
            const Strings lines = testsupport::split_lines(result.out);
            ASSERT_EQ(lines.size(), entries.urls.size());
            for (std::size_t i = 0; i < lines.size(); ++i) {
                ASSERT_TRUE(lines[i].ends_with(ManyEntries::is_held(i) ? "h: already mirrored"
                                                                       : "h: would be created"))
                    << lines[i];
            }
            EXPECT_EQ(server.migration_count(), 0U);
        } else {
            const auto report = report_by_url(dir.path() / REPORT);
            ASSERT_EQ(report.size(), entries.urls.size());
            for (std::size_t i = 0; i < entries.urls.size(); ++i) {
                ASSERT_EQ(report.at(entries.urls[i])["outcome"],
                          ManyEntries::is_held(i) ? "already_mirrored" : "created");
            }
            EXPECT_EQ(server.migration_count(), entries.urls.size() - entries.held);
        }
        // The checks of the token and the group, the group's id, its 98 pages of 50, and the
        // migrations of the 100 free names: against 5,000 lookups one by one.
        EXPECT_LE(server.request_count(), 300U);
        EXPECT_EQ(testsupport::requests_other_than_get(server.requests()).size(),
                  server.migration_count());
    }
}

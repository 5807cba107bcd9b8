// SPDX-License-Identifier: MIT
// The empty repository a failed migration leaves, which Gitea never removes: never done, removed
// after ferolan's own failure, replaced once it is old, and nothing else ever removed.

#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/report_lines.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FakeGitea;
using testsupport::RecordedRequest;
using testsupport::report_by_url;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

const std::string E = "https://example.com/owner/";
const std::string REPORT = "report.jsonl";

// The DELETE requests the server got, by path.
Strings removals(const FakeGitea& server) {
    Strings paths;
    for (const RecordedRequest& request : server.requests()) {
        if (request.method == "DELETE") {
            paths.push_back(request.path);
        }
    }
    return paths;
}

// `names` (as E + NAME) mirrored into "org" on `server`, one at a time, with `more`.
testsupport::RunResult run(const FakeGitea& server, const TempDir& dir, const Strings& names,
                           const Strings& more = {}) {
    const Strings urls = testsupport::addresses(E, names);
    return testsupport::run_process(testsupport::RunArguments(server.base_url())
                                        .add({"-g", "org", "--check"})
                                        .jobs(1)
                                        .report(REPORT)
                                        .add(more)
                                        .urls(urls)
                                        .argv(),
                                    testsupport::run_options(dir.path()));
}

// A server of default options but for `change`.
testsupport::FakeGiteaOptions
options_with(const std::function<void(testsupport::FakeGiteaOptions&)>& change) {
    testsupport::FakeGiteaOptions options;
    change(options);
    return options;
}

// Holds org/NAME, the empty repository a migration of E + NAME left `age` ago.
void hold_shell(FakeGitea& server, const std::string& name, std::chrono::seconds age) {
    ASSERT_TRUE(server.hold(testsupport::migration_shell("org", name, E + name,
                                                         std::chrono::system_clock::now() - age)));
}

TEST(Leftover, a_failed_request_leaves_nothing_behind_and_the_next_run_mirrors_the_entry) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    // The clone fails on the first night; once its cause is mended, it succeeds.
    server.script("private", {{.clone_failure = testsupport::CloneFailure::Authentication}, {}});
    server.script("slow", {{.clone_failure = testsupport::CloneFailure::TimedOut}, {}});

    const testsupport::RunResult first = run(server, dir, {"private", "slow"});

    EXPECT_EQ(first.exit_code, 3) << first.describe();
    EXPECT_EQ(removals(server), (Strings{"/api/v1/repos/org/private", "/api/v1/repos/org/slow"}));
    EXPECT_EQ(server.repositories(), Strings{});
    std::map<std::string, json> lines = report_by_url(dir.path() / REPORT);
    EXPECT_EQ(lines[E + "private"]["outcome"], "refused") << lines[E + "private"];
    EXPECT_EQ(lines[E + "slow"]["outcome"], "server_error") << lines[E + "slow"];
    for (const std::string name : {"private", "slow"}) {
        EXPECT_EQ(lines[E + name]["leftover"], "removed") << lines[E + name];
        EXPECT_EQ(lines[E + name]["settled"], "looked_up_after_failure") << lines[E + name];
    }
    for (const testsupport::LogRecord& record : testsupport::outcome_records(first)) {
        EXPECT_EQ(record.level, "ERROR");
        EXPECT_TRUE(record.message.ends_with("; the empty repository it left was removed"))
            << record.message;
    }

    const testsupport::RunResult second = run(server, dir, {"private", "slow"});

    EXPECT_EQ(second.exit_code, 0) << second.describe();
    EXPECT_EQ(server.migration_count(), 4U);
    lines = report_by_url(dir.path() / REPORT);
    EXPECT_EQ(lines[E + "private"]["outcome"], "created") << lines[E + "private"];
    EXPECT_EQ(lines[E + "slow"]["outcome"], "created") << lines[E + "slow"];
}

TEST(Leftover, an_old_leftover_is_replaced_and_its_migration_sent_exactly_once_more) {
    struct Case {
        std::string name;
        Strings options;
        // Migrations sent: a 409 first, unless the name is looked up before sending.
        std::size_t migrations;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"its 409 looked up", {}, 2},
        {"--skip-existing", {"--skip-existing"}, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        FakeGitea server;
        server.start();
        hold_shell(server, "dead", 30h);

        const testsupport::RunResult result = run(server, dir, {"dead"}, c.options);

        EXPECT_EQ(result.exit_code, 0) << result.describe();
        EXPECT_EQ(removals(server), Strings{"/api/v1/repos/org/dead"});
        EXPECT_EQ(server.migration_count(), c.migrations);
        const auto held = server.repository("org", "dead");
        ASSERT_TRUE(held.has_value());
        EXPECT_FALSE(held->mirror_interval.empty());
        const json line = report_by_url(dir.path() / REPORT)[E + "dead"];
        EXPECT_EQ(line["outcome"], "created") << line;
        EXPECT_EQ(line["leftover"], "replaced") << line;
        const std::vector<testsupport::LogRecord> records = testsupport::outcome_records(result);
        ASSERT_EQ(records.size(), 1U) << result.out;
        EXPECT_EQ(records[0].message, "Repository org/dead has been created; it replaced the "
                                      "empty repository a failed migration left");
    }
}

TEST(Leftover, a_migration_a_proxy_cut_and_that_then_failed_is_replaced_once_it_is_old) {
    const TempDir dir;
    // The server's clock, moved on between the nights.
    std::atomic<int> hours_later{0};
    FakeGitea server(options_with([&](auto& options) {
        options.clock = [&] {
            return std::chrono::system_clock::now() + std::chrono::hours(hours_later.load());
        };
    }));
    server.start();
    // A proxy's 504 while the clone goes on, and then fails: the name keeps a shell.
    server.script("cut",
                  {{.goes_on = testsupport::GoingOn{.duration = 100ms,
                                                    .end = testsupport::GoingOn::End::Failed}},
                   {}});

    const testsupport::RunResult first = run(server, dir, {"cut"}, {"--wait", "1"});

    EXPECT_EQ(first.exit_code, 3) << first.describe();
    EXPECT_EQ(report_by_url(dir.path() / REPORT)[E + "cut"]["outcome"], "being_migrated");
    EXPECT_EQ(removals(server), Strings{});

    hours_later = 7;
    const testsupport::RunResult second = run(server, dir, {"cut"}, {"--continue", REPORT});

    EXPECT_EQ(second.exit_code, 0) << second.describe();
    EXPECT_EQ(removals(server), Strings{"/api/v1/repos/org/cut"});
    EXPECT_EQ(server.migration_count(), 2U);
    const json line = report_by_url(dir.path() / REPORT)[E + "cut"];
    EXPECT_EQ(line["outcome"], "created") << line;
    EXPECT_EQ(line["leftover"], "replaced") << line;
}

TEST(Leftover, nothing_but_an_old_shell_of_the_same_source_is_ever_removed) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    // An old shell of another source, a repository that is not a mirror, a finished mirror and
    // a shell young enough to be still cloning.
    ASSERT_TRUE(server.hold(testsupport::migration_shell(
        "org", "other", "https://example.org/else/other", std::chrono::system_clock::now() - 30h)));
    server.add_repository("org", "plain");
    ASSERT_TRUE(server.hold({.owner = "org",
                             .name = "done",
                             .mirror = true,
                             .original_url = E + "done",
                             .mirror_interval = "8h0m0s"}));
    hold_shell(server, "young", 1min);

    for (const Strings& options : {Strings{}, Strings{"--skip-existing"}}) {
        SCOPED_TRACE(options.empty() ? "409s" : options.front());
        const testsupport::RunResult result =
            run(server, dir, {"other", "plain", "done", "young"}, options);
        EXPECT_EQ(result.exit_code, 3) << result.describe();
        EXPECT_EQ(removals(server), Strings{});
        std::map<std::string, json> lines = report_by_url(dir.path() / REPORT);
        EXPECT_EQ(lines[E + "other"]["outcome"], "name_taken");
        EXPECT_EQ(lines[E + "plain"]["outcome"], "name_taken");
        EXPECT_EQ(lines[E + "done"]["outcome"], "already_mirrored");
        EXPECT_EQ(lines[E + "young"]["outcome"], "being_migrated");
    }
}

TEST(Leftover, keep_leftovers_removes_nothing_and_reports_each_as_left_over) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    hold_shell(server, "dead", 30h);
    server.script("failing", {{.clone_failure = testsupport::CloneFailure::Other}});

    const testsupport::RunResult result =
        run(server, dir, {"dead", "failing"}, {"--keep-leftovers"});

    EXPECT_EQ(result.exit_code, 3) << result.describe();
    EXPECT_EQ(removals(server), Strings{});
    EXPECT_EQ(server.repositories(), (Strings{"org/dead", "org/failing"}));
    std::map<std::string, json> lines = report_by_url(dir.path() / REPORT);
    for (const std::string name : {"dead", "failing"}) {
        EXPECT_EQ(lines[E + name]["outcome"], "leftover") << lines[E + name];
        EXPECT_EQ(lines[E + name]["leftover"], "kept") << lines[E + name];
    }
    EXPECT_NE(result.err.find("2 left by a failed migration"), std::string::npos) << result.err;
}

TEST(Leftover, gitea_refusing_the_removal_is_said_once_and_leaves_the_entries_left_over) {
    const TempDir dir;
    FakeGitea server(options_with([](auto& options) { options.not_owned = {"org"}; }));
    server.start();
    server.script_all({{.clone_failure = testsupport::CloneFailure::Authentication}});

    const testsupport::RunResult result = run(server, dir, {"one", "two"});

    EXPECT_EQ(result.exit_code, 3) << result.describe();
    EXPECT_EQ(removals(server).size(), 2U);
    std::size_t warnings = 0;
    for (std::size_t at = result.err.find("ferolan: warning: Gitea refused to remove");
         at != std::string::npos;
         at = result.err.find("ferolan: warning: Gitea refused to remove", at + 1)) {
        ++warnings;
    }
    EXPECT_EQ(warnings, 1U) << result.err;
    std::map<std::string, json> lines = report_by_url(dir.path() / REPORT);
    for (const std::string name : {"one", "two"}) {
        EXPECT_EQ(lines[E + name]["outcome"], "leftover") << lines[E + name];
        EXPECT_EQ(lines[E + name]["leftover"], "not_removed") << lines[E + name];
    }
}

TEST(Leftover, an_interval_below_the_server_s_minimum_stops_the_run_after_one_clone) {
    const TempDir dir;
    FakeGitea server(options_with([](auto& options) {
        options.min_interval = 1h;
        options.site_admin = true;
    }));
    server.start();

    const testsupport::RunResult result =
        run(server, dir, {"a", "b", "c"}, {"--mirror-interval", "30m"});

    EXPECT_EQ(result.exit_code, 1) << result.describe();
    EXPECT_EQ(server.migration_count(), 1U);
    // Its own shell removed, as after any failure of its own.
    EXPECT_EQ(removals(server), Strings{"/api/v1/repos/org/a"});
    EXPECT_NE(result.out.find("Gitea refused the mirror interval: "), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("2 repositories were not attempted"), std::string::npos)
        << result.out;
}

TEST(Leftover, files_on_the_server_s_disk_without_a_repository_are_not_done) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    server.leave_files("org", "orphan");

    const testsupport::RunResult result = run(server, dir, {"orphan"});

    EXPECT_EQ(result.exit_code, 3) << result.describe();
    const std::vector<testsupport::LogRecord> records = testsupport::outcome_records(result);
    ASSERT_EQ(records.size(), 1U) << result.out;
    EXPECT_EQ(records[0], (testsupport::LogRecord{
                              "ERROR", "Cant create orphan project: the Gitea server's disk holds "
                                       "files for org/orphan without a repository; its site "
                                       "admin must adopt or delete them"}));
    EXPECT_EQ(report_by_url(dir.path() / REPORT)[E + "orphan"]["outcome"], "refused");
}

TEST(Leftover, the_dry_run_says_which_leftover_it_would_replace) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    hold_shell(server, "dead", 30h);
    hold_shell(server, "young", 1min);

    const testsupport::RunResult result = run(server, dir, {"dead", "young"}, {"--dry-run"});

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    const std::regex dead(R"(org/dead, public, every \d+h: would replace the empty repository a )"
                          R"(failed migration left\n)");
    EXPECT_TRUE(std::regex_search(result.out, dead)) << result.out;
    EXPECT_NE(result.out.find("h: being migrated\n"), std::string::npos) << result.out;
    EXPECT_EQ(server.migration_count(), 0U);
    EXPECT_EQ(removals(server), Strings{});
}

TEST(Leftover, an_address_s_credentials_go_beside_it_so_forgejo_mirrors_it) {
    const TempDir dir;
    FakeGitea server(
        options_with([](auto& options) { options.flavour = testsupport::GiteaFlavour::Forgejo; }));
    server.start();

    const testsupport::RunResult result =
        testsupport::run_process(testsupport::RunArguments(server.base_url())
                                     .add({"-g", "org"})
                                     .urls({"https://me:p%40ss@example.com/owner/secret"})
                                     .argv(),
                                 testsupport::run_options(dir.path()));

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    const std::vector<RecordedRequest> sent = server.migrations();
    ASSERT_EQ(sent.size(), 1U);
    const json& body = sent[0].json.value();
    EXPECT_EQ(body["clone_addr"], "https://example.com/owner/secret");
    EXPECT_EQ(body["auth_username"], "me");
    EXPECT_EQ(body["auth_password"], "p@ss");
    const auto held = server.repository("org", "secret");
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->original_url, "https://example.com/owner/secret");
    EXPECT_EQ(result.out.find("p%40ss"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("p@ss"), std::string::npos) << result.out;
}

} // namespace

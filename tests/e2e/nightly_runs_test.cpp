// SPDX-License-Identifier: MIT
// Three nights of mirroring a GitHub organisation, as cron runs them: a first night with faults
// that a signal cuts short, a second that continues from its report, and a third that finds two
// new repositories and has nothing else to say. Every repository ends mirrored once, with its
// privacy, and no created repository is ever asked for again.

#include "tests/support/expected_records.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/fake_github.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/report_lines.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;
using ::testing::UnorderedElementsAre;
using testsupport::Answer;
using testsupport::FakeGitea;
using testsupport::FakeGitHub;
using testsupport::GoingOn;
using testsupport::RecordedRequest;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

const std::string GITHUB_TOKEN = "ghp-nightly-4QzW";
const std::string REPORT = "report.jsonl";
// Given in the list file, with a password the report hides and the mirror must still get.
const std::string GIVEN = "https://me:pw@example.com/owner/given";
constexpr int REPOSITORIES = 250;

// Private repositories' clone addresses must be on the API's host for their token to go along.
std::string clone_url(const std::string& name) {
    return "https://127.0.0.1/acme/" + name + ".git";
}

std::string repository_name(int index) {
    return fmt::format("r{:03}", index);
}

bool is_private(int index) {
    return index % 10 == 0;
}

// The faults of the first night, one in twenty, all in its first half so that the signal
// cannot leave one for a later night: each answers once as the fault, then as the real server.
std::map<std::string, std::vector<Answer>> first_night_faults() {
    const std::vector<std::vector<Answer>> kinds = {
        {{.status = 500}, {}},
        {{.delivery = Answer::Delivery::Drop}, {}},
        {{.delivery = Answer::Delivery::Drop, .goes_on = GoingOn{.duration = 300ms}}, {}},
        {{.goes_on = GoingOn{.duration = 300ms}}, {}},
    };
    std::map<std::string, std::vector<Answer>> faults;
    for (int index = 3, kind = 0; index < REPOSITORIES / 2 - 20; index += 10, ++kind) {
        faults[repository_name(index)] = kinds[static_cast<std::size_t>(kind) % kinds.size()];
    }
    faults["given"] = {{.status = 500}, {}};
    return faults;
}

struct Nights {
    TempDir dir;
    FakeGitHub github{{.web_url = "https://127.0.0.1"}};
    FakeGitea gitea;

    Nights() {
        github.add_user("me");
        github.add_organisation("acme", {"me"});
        github.set_token(GITHUB_TOKEN, "me");
        for (int index = 0; index < REPOSITORIES; ++index) {
            github.add_repository("acme", repository_name(index),
                                  {.is_private = is_private(index)});
        }
        github.start();
        gitea.start();
        for (const auto& [name, answers] : first_night_faults()) {
            gitea.script(name, answers);
        }
        // The second half is slow, so that the signal comes while it is being sent.
        for (int index = REPOSITORIES / 2; index < REPOSITORIES; ++index) {
            gitea.script(repository_name(index), {{.delay = 100ms}, {}});
        }
        dir.write_file("list.txt", GIVEN + "\n");
    }

    // The night's command line, the same every night but for `more`.
    [[nodiscard]] testsupport::RunArguments arguments(const Strings& more, long wait = 30) const {
        testsupport::RunArguments arguments(gitea.base_url());
        arguments.api(github.base_url())
            .github_token(GITHUB_TOKEN)
            .add({"-g", "org", "--account", "acme"})
            .list_file("list.txt")
            .jobs(4)
            .wait(wait)
            .report(REPORT)
            .add(more);
        return arguments;
    }

    [[nodiscard]] testsupport::RunResult run(const Strings& more, long wait = 30) const {
        return testsupport::run_process(arguments(more, wait).argv(),
                                        testsupport::run_options(dir.path()));
    }
};

// Every entry of the first two nights, by clone address: its repository's name and privacy.
struct Entry {
    std::string name;
    bool private_mirror = false;
};

std::map<std::string, Entry> first_entries() {
    std::map<std::string, Entry> entries = {{GIVEN, {"given", false}}};
    for (int index = 0; index < REPOSITORIES; ++index) {
        entries[clone_url(repository_name(index))] = {repository_name(index), is_private(index)};
    }
    return entries;
}

// The migrations each clone address got, in arrival order.
std::map<std::string, std::vector<nlohmann::json>> bodies_by_address(const FakeGitea& gitea) {
    std::map<std::string, std::vector<nlohmann::json>> bodies;
    for (const RecordedRequest& request : gitea.migrations()) {
        const nlohmann::json& body = request.json.value();
        bodies[testsupport::given_clone_address(body)].push_back(body);
    }
    return bodies;
}

TEST(NightlyRuns, three_nights_mirror_everything_once_with_its_privacy) {
    Nights nights;

    // First night: a signal half-way.
    testsupport::RunningProcess first = testsupport::start_process(
        nights.arguments({}).argv(), testsupport::run_options(nights.dir.path()));
    ASSERT_TRUE(nights.gitea.wait_for_migrations(REPOSITORIES / 2, 60s));
    ASSERT_TRUE(first.send_signal(SIGINT));
    const testsupport::RunResult night1 = first.wait();
    ASSERT_EQ(night1.exit_code, 128 + SIGINT) << night1.describe();
    const auto report1 = testsupport::report_by_url(nights.dir.path() / REPORT);
    std::size_t not_started = 0;
    for (const auto& [url, line] : report1) {
        not_started += line["outcome"] == "not_started" ? 1 : 0;
    }
    ASSERT_GT(not_started, 0U) << "the signal came after the last request";
    // Whatever the first night created is never asked for again: an entry Gitea does not hold
    // once the first night's clones have ended gets one request more, the others none.
    ASSERT_TRUE(nights.gitea.wait_for_migrations_to_end(10s));
    const std::map<std::string, Entry> entries = first_entries();
    std::map<std::string, std::size_t> expected_requests;
    for (const auto& [address, bodies] : bodies_by_address(nights.gitea)) {
        expected_requests[address] = bodies.size();
    }
    for (const auto& [address, entry] : entries) {
        if (!nights.gitea.repository("org", entry.name)) {
            ++expected_requests[address];
        }
    }

    // Second night: on from the first night's report, into the same file.
    const testsupport::RunResult night2 = nights.run({"--continue", REPORT, "--check"});
    EXPECT_EQ(night2.exit_code, 0) << night2.describe() << night2.out;
    const auto report2 = testsupport::report_by_url(nights.dir.path() / REPORT);
    EXPECT_EQ(report2.size(), static_cast<std::size_t>(REPOSITORIES) + 1);
    for (const auto& [url, line] : report2) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(line["outcome"] == "created" || line["outcome"] == "already_mirrored") << line;
    }

    // Third night: two new repositories on GitHub, and nothing else to say.
    nights.github.add_repository("acme", "new-one");
    nights.github.add_repository("acme", "new-two", {.is_private = true});
    const std::size_t before_third = nights.gitea.migration_count();
    const testsupport::RunResult night3 = nights.run({"--skip-existing", "-q", "--check"});
    EXPECT_EQ(night3.exit_code, 0) << night3.describe();
    EXPECT_EQ(night3.err, "");
    const testsupport::ParsedLog log = testsupport::parse_log(night3.out);
    EXPECT_EQ(log.rest, "");
    EXPECT_THAT(log.records,
                UnorderedElementsAre(
                    testsupport::LogRecord{"INFO", testsupport::created_record("org/new-one")},
                    testsupport::LogRecord{"INFO", testsupport::created_record("org/new-two")}));
    EXPECT_EQ(nights.gitea.migration_count(), before_third + 2);

    // Every repository once, with its privacy and its terms, on every night.
    const auto bodies = bodies_by_address(nights.gitea);
    const auto expect_mirrored = [&](const std::string& address, const std::string& name,
                                     bool private_mirror, std::size_t requests) {
        SCOPED_TRACE(address);
        const auto held = nights.gitea.repository("org", name);
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ(held->is_private, private_mirror);
        ASSERT_TRUE(bodies.contains(address));
        EXPECT_EQ(bodies.at(address).size(), requests);
        for (const nlohmann::json& body : bodies.at(address)) {
            EXPECT_EQ(body.at("private"), private_mirror);
            // A public repository found on GitHub never gets the token; the rest do.
            const bool token = private_mirror || address == GIVEN;
            EXPECT_EQ(body.value("auth_token", ""), token ? GITHUB_TOKEN : "");
        }
    };
    for (const auto& [address, entry] : entries) {
        expect_mirrored(address, entry.name, entry.private_mirror, expected_requests[address]);
    }
    expect_mirrored(clone_url("new-one"), "new-one", false, 1);
    expect_mirrored(clone_url("new-two"), "new-two", true, 1);

    // A night with Gitea stopped is not a success.
    nights.gitea.stop();
    const testsupport::RunResult stopped = nights.run({"--skip-existing", "-q", "--check"}, 0);
    EXPECT_NE(stopped.exit_code, 0) << stopped.describe();
}

} // namespace

// SPDX-License-Identifier: MIT
// One Gitea owner per account (-g holding {owner}) and --create-owners, seen from outside: the
// built program between a fake GitHub and a fake Gitea, both on loopback.

#include "tests/support/fake_gitea.hpp"
#include "tests/support/fake_github.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/report_lines.hpp"
#include "tests/support/request_recorder.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::CreatedOrganisation;
using testsupport::FakeGitea;
using testsupport::FakeGitHub;
using testsupport::RecordedRequest;
using testsupport::TempDir;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

const std::string GIVEN = "https://example.com/owner/given";
const std::string GITHUB_TOKEN = "ghp-owners-7YtR";
// The fake GitHub's clone addresses are on its API's host, as private repositories' must be.
const std::string WEB = "https://127.0.0.1";
const std::string TEMPLATE = "mirror-{owner}";

std::string clone_url(const std::string& full_name) {
    return WEB + "/" + full_name + ".git";
}

// A fake GitHub with the token's user "me" in the organisation "team" (one public, one private
// repository), a user "octo" with a public one, and a user "fan" who starred one of "hub"'s;
// and a fake Gitea, started.
struct Servers {
    FakeGitHub github{{.web_url = WEB}};
    FakeGitea gitea;

    // `setup` changes the fake Gitea's options.
    explicit Servers(const std::function<void(FakeGitea::Options&)>& setup = {})
        : gitea(options_with(setup)) {
        github.add_user("me");
        github.add_organisation("team", {"me"});
        github.set_token(GITHUB_TOKEN, "me");
        github.add_repository("team", "shared");
        github.add_repository("team", "inner", {.is_private = true});
        github.add_user("octo");
        github.add_repository("octo", "open");
        github.add_user("hub");
        github.add_repository("hub", "tool");
        github.add_user("fan");
        github.star("fan", "hub/tool");
        github.start();
        gitea.start();
    }

    static FakeGitea::Options options_with(const std::function<void(FakeGitea::Options&)>& setup) {
        FakeGitea::Options options;
        if (setup) {
            setup(options);
        }
        return options;
    }

    // The run's command line: -u GIVEN, the two accounts and the starring user into TEMPLATE,
    // then `arguments`.
    [[nodiscard]] Strings argv(const Strings& arguments) const {
        return testsupport::RunArguments(gitea.base_url())
            .api(github.base_url())
            .github_token(GITHUB_TOKEN)
            .add({"-u", GIVEN, "--account", "team", "octo", "--starred", "fan", "-g", TEMPLATE})
            .add(arguments)
            .argv();
    }

    [[nodiscard]] testsupport::RunResult run(const Strings& arguments) const {
        return testsupport::run_process(argv(arguments), testsupport::run_options());
    }

    // The owner each migration asked for (none: the token's user), by clone address.
    [[nodiscard]] std::map<std::string, std::optional<std::string>> owners_asked() const {
        std::map<std::string, std::optional<std::string>> owners;
        for (const RecordedRequest& request : gitea.migrations()) {
            const nlohmann::json& body = request.json.value();
            owners[body.at("clone_addr").get<std::string>()] =
                body.contains("repo_owner")
                    ? std::optional(body.at("repo_owner").get<std::string>())
                    : std::nullopt;
        }
        return owners;
    }
};

TEST(Owners, each_account_goes_to_an_organisation_created_first_with_the_visibility_it_needs) {
    const TempDir dir;
    const Servers servers;

    const testsupport::RunResult result =
        servers.run({"--create-owners", "--report", (dir.path() / "report.jsonl").string()});

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    // "team" holds a private repository; the starred one goes to its starring user's owner.
    EXPECT_EQ(servers.gitea.created_organisations(),
              (std::vector<CreatedOrganisation>{{"mirror-team", "private"},
                                                {"mirror-octo", "public"},
                                                {"mirror-fan", "public"}}));
    const std::vector<RecordedRequest> requests = servers.gitea.requests();
    std::size_t last_creation = 0;
    std::size_t first_migration = requests.size();
    for (const RecordedRequest& request : requests) {
        if (request.method == "POST" && request.path == "/api/v1/orgs") {
            last_creation = request.index;
        } else if (request.path == "/api/v1/repos/migrate") {
            first_migration = std::min(first_migration, request.index);
        }
    }
    EXPECT_LT(last_creation, first_migration) << "every owner is made before any migration";
    // -u's entry goes to the token's user.
    const std::map<std::string, std::optional<std::string>> expected = {
        {GIVEN, std::nullopt},
        {clone_url("team/shared"), "mirror-team"},
        {clone_url("team/inner"), "mirror-team"},
        {clone_url("octo/open"), "mirror-octo"},
        {clone_url("hub/tool"), "mirror-fan"},
    };
    EXPECT_EQ(servers.owners_asked(), expected);
    EXPECT_TRUE(servers.gitea.repository("mirror-team", "inner").has_value());
    const auto report = testsupport::report_by_url(dir.path() / "report.jsonl");
    ASSERT_EQ(report.size(), expected.size());
    for (const auto& [url, owner] : expected) {
        EXPECT_EQ(report.at(url).at("owner"), owner.value_or("ferolan")) << url;
        EXPECT_EQ(report.at(url).at("outcome"), "created") << url;
    }
    EXPECT_THAT(result.out, HasSubstr("Created the organisation mirror-team on Gitea (private)"));
}

TEST(Owners, without_accounts_a_template_sends_every_entry_to_the_token_s_user) {
    FakeGitea gitea;
    gitea.start();

    const testsupport::RunResult result = testsupport::run_process(
        testsupport::RunArguments(gitea.base_url()).add({"-g", TEMPLATE, "-u", GIVEN}).argv(),
        testsupport::run_options());

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    ASSERT_EQ(gitea.migration_count(), 1U);
    EXPECT_FALSE(gitea.migrations().front().json.value().contains("repo_owner"));
    // Only the token's user was asked for.
    EXPECT_EQ(gitea.request_count(), 2U);
}

TEST(Owners, create_owners_also_makes_a_plain_group_that_gitea_lacks) {
    FakeGitea gitea;
    gitea.start();

    const testsupport::RunResult result = testsupport::run_process(
        testsupport::RunArguments(gitea.base_url())
            .add({"-g", "new-org", "--create-owners", "--private", "-u", GIVEN})
            .argv(),
        testsupport::run_options());

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_EQ(gitea.created_organisations(),
              (std::vector<CreatedOrganisation>{{"new-org", "private"}}));
    ASSERT_EQ(gitea.migration_count(), 1U);
    EXPECT_EQ(gitea.migrations().front().json.value().at("repo_owner"), "new-org");
}

TEST(Owners, a_missing_or_refused_owner_ends_the_run_before_any_migration) {
    struct Case {
        std::string name;
        std::function<void(FakeGitea::Options&)> gitea;
        Strings arguments;
        std::string error;
        // The organisations the run asked for before it ended.
        std::size_t creations;
    };
    const std::vector<Case> cases = {
        {.name = "missing without --create-owners",
         .gitea = [](FakeGitea::Options& o) { o.organisations = {"mirror-team"}; },
         .arguments = {},
         .error = "has no user or organisation named mirror-octo, mirror-fan (check -g, or give "
                  "--create-owners)",
         .creations = 0},
        {.name = "the token's user may not create organisations",
         .gitea = [](FakeGitea::Options& o) { o.may_create_organisations = false; },
         .arguments = {"--create-owners"},
         .error = "did not create the organisation mirror-team (403: Create organization not "
                  "allowed); no migration was sent",
         .creations = 1},
        {.name = "a name Gitea holds for a user the token cannot see",
         .gitea = [](FakeGitea::Options& o) { o.hidden_users = {"mirror-octo"}; },
         .arguments = {"--create-owners"},
         .error = "did not create the organisation mirror-octo (422: user already exists "
                  "[name: mirror-octo]); no migration was sent",
         .creations = 2},
        {.name = "a name Gitea would refuse as an owner",
         .gitea = {},
         .arguments = {"--create-owners", "-g", "{owner}.git"},
         .error = "-g makes the owner 'team.git' of the account 'team', a name Gitea refuses: "
                  "Gitea refuses an owner's name ending in '.git'; nothing was sent",
         .creations = 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Servers servers(c.gitea);

        const testsupport::RunResult result = servers.run(c.arguments);

        EXPECT_EQ(result.exit_code, 1) << result.describe();
        EXPECT_THAT(result.err, HasSubstr("ferolan: error: "));
        EXPECT_THAT(result.err, HasSubstr(c.error));
        EXPECT_EQ(servers.gitea.migration_count(), 0U);
        EXPECT_EQ(testsupport::requests_other_than_get(servers.gitea.requests()).size(),
                  c.creations);
    }
}

TEST(Owners, a_dry_run_lists_the_owners_and_which_would_be_created_and_sends_nothing) {
    const Servers servers([](FakeGitea::Options& o) { o.organisations = {"mirror-team"}; });

    const testsupport::RunResult result = servers.run({"--dry-run", "--create-owners"});

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_EQ(testsupport::requests_other_than_get(servers.gitea.requests()), Strings{});
    EXPECT_THAT(result.out, HasSubstr("Owner mirror-team: exists\n"
                                      "Owner mirror-octo: would be created, public\n"
                                      "Owner mirror-fan: would be created, public\n"));
    EXPECT_THAT(result.out, HasSubstr(GIVEN + " -> (the token's user)/given, public, every "));
    EXPECT_THAT(result.out,
                HasSubstr(clone_url("team/inner") + " -> mirror-team/inner, private, every "));
    EXPECT_THAT(result.out,
                HasSubstr(clone_url("hub/tool") + " -> mirror-fan/tool, public, every "));
}

TEST(Owners, skip_existing_and_continue_look_each_name_up_under_its_own_owner) {
    const TempDir dir;
    Servers servers([](FakeGitea::Options& o) {
        o.organisations = {"mirror-team", "mirror-octo", "mirror-fan"};
    });
    // Its mirror under its own owner, and a repository of its name under another.
    ASSERT_TRUE(servers.gitea.hold({.owner = "mirror-octo",
                                    .name = "open",
                                    .mirror = true,
                                    .original_url = clone_url("octo/open"),
                                    .mirror_interval = "8h0m0s"}));
    servers.gitea.add_repository("mirror-team", "open");
    const std::string report = (dir.path() / "report.jsonl").string();

    const testsupport::RunResult first = servers.run({"--skip-existing", "--report", report});

    ASSERT_EQ(first.exit_code, 0) << first.describe();
    // octo/open's name is taken under its own owner alone.
    EXPECT_EQ(servers.owners_asked().size(), 4U);
    EXPECT_FALSE(servers.owners_asked().contains(clone_url("octo/open")));
    EXPECT_THAT(servers.gitea.requests(),
                testing::Contains(
                    testing::Field(&RecordedRequest::path, "/api/v1/repos/mirror-octo/open")));
    const auto first_report = testsupport::report_by_url(report);
    EXPECT_EQ(first_report.at(clone_url("octo/open")).at("owner"), "mirror-octo");

    // Every line names one of the run's owners: the report is the run's own, and all is done.
    const testsupport::RunResult again =
        servers.run({"--continue", report, "--report", (dir.path() / "again.jsonl").string()});

    EXPECT_EQ(again.exit_code, 0) << again.describe();
    EXPECT_EQ(servers.gitea.migration_count(), 4U) << "nothing is sent again";
    EXPECT_THAT(again.err, Not(HasSubstr("was written for")));
}

TEST(Owners, a_signal_while_an_owner_is_created_creates_no_more_and_sends_nothing) {
    const TempDir dir;
    const std::string earlier = R"({"url":"https://example.com/owner/kept"})"
                                "\n";
    const std::filesystem::path report = dir.write_file("report.jsonl", earlier);
    const Servers servers([](FakeGitea::Options& o) { o.organisation_delay = 60s; });
    testsupport::RunningProcess process = testsupport::start_process(
        servers.argv({"--create-owners", "--report", report.string()}), testsupport::run_options());
    // A bound against a hang: the first creation waits until the server stops.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (testsupport::requests_other_than_get(servers.gitea.requests()).empty() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(process.send_signal(SIGINT));
    const testsupport::RunResult result = process.wait();

    // Before the migrations a signal ends the run at once, as during the check before sending.
    EXPECT_EQ(result.signal, SIGINT) << result.describe();
    EXPECT_EQ(testsupport::requests_other_than_get(servers.gitea.requests()),
              Strings{"POST /api/v1/orgs"});
    EXPECT_EQ(servers.gitea.migration_count(), 0U);
    std::ifstream kept(report);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), earlier)
        << "the report is left as it was";
}

} // namespace

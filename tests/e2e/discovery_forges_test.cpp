// SPDX-License-Identifier: MIT
// Repositories found on GitLab, Gitea and Forgejo, seen from outside: the built program between
// the fake forges, a fake GitHub and a fake Gitea, each on a loopback address of its own.

#include "tests/support/fake_gitea.hpp"
#include "tests/support/fake_gitea_source.hpp"
#include "tests/support/fake_github.hpp"
#include "tests/support/fake_gitlab.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/request_recorder.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::CreatedOrganisation;
using testsupport::FakeGitea;
using testsupport::FakeGiteaSource;
using testsupport::FakeGitHub;
using testsupport::FakeGitLab;
using testsupport::GiteaSourceFlavour;
using testsupport::GitLabVisibility;
using testsupport::LogRecord;
using testsupport::RecordedRequest;

// Given to the program with -T and bound to the user `me` on the fake GitHub. Tests look for this
// exact text in the requests other servers recorded, so it must differ from every token made up
// for another host.
const std::string GITHUB_TOKEN = "ghp-forges-3Rt";

// Every server of a run: GitHub and the destination on 127.0.0.1, GitLab on 127.0.0.2, a
// Forgejo on 127.0.0.3 and a Gitea on 127.0.0.4, each source's clone addresses on its own host.
struct Forges {
    // The servers are held by value, so accounts are added to the same object whose recorded
    // requests are read after the run. A test that makes its own Forges starts with no requests
    // and no accounts from another test.
    FakeGitHub github;
    FakeGitea gitea;
    FakeGitLab gitlab;
    FakeGiteaSource forgejo;
    FakeGiteaSource gitea_source;

    explicit Forges(bool gitlab_keyset_on_groups = true)
        : gitlab(
              {.bind_address = "127.0.0.2", .keyset_on_group_projects = gitlab_keyset_on_groups}),
          forgejo({.flavour = GiteaSourceFlavour::Forgejo, .bind_address = "127.0.0.3"}),
          gitea_source({.flavour = GiteaSourceFlavour::Gitea, .bind_address = "127.0.0.4"}) {}

    // The tests call this before they build any address from base_url(). Accounts are mostly added
    // before it, while faults that a test injects into a source are set after it.
    void start() {
        github.start();
        gitea.start();
        gitlab.start();
        forgejo.start();
        gitea_source.start();
    }

    // Runs the built program to its end, so the servers' records can be read as soon as this
    // returns. The fake Gitea is the destination and --api points at the fake GitHub, which is why
    // a bare name such as `octo` is looked up there and not on the public service. `arguments`
    // come after these and carry the accounts and options under test.
    [[nodiscard]] testsupport::RunResult run(const std::vector<std::string>& arguments) const {
        return testsupport::run_process(testsupport::RunArguments(gitea.base_url())
                                            .api(github.base_url())
                                            .add(arguments)
                                            .argv(),
                                        testsupport::run_options());
    }

    // The account's web address on one of the fakes.
    [[nodiscard]] static std::string at(const std::string& base, const std::string& path) {
        // Puts exactly one slash between the two, so `base` must come without one at its end.
        // `path` is taken as it is: a test passes `ann/` to show that a slash at the end of an
        // account's address does no harm.
        return base + "/" + path;
    }

    // What Gitea was asked to mirror, by clone address, in arrival order.
    [[nodiscard]] std::vector<std::string> mirrored() const {
        std::vector<std::string> addresses;
        // value() and at() throw when a migration's body was not JSON or has no clone_addr. Such a
        // request therefore fails the test instead of dropping out of the list unnoticed.
        for (const RecordedRequest& request : gitea.migrations()) {
            addresses.push_back(request.json.value().at("clone_addr").get<std::string>());
        }
        return addresses;
    }

    // The requests every source received.
    [[nodiscard]] std::vector<RecordedRequest> source_requests() const {
        // GitHub's requests are left out on purpose: callers check that no source saw a token, and
        // GitHub rightly gets its own. The result is grouped by server, GitLab's first, so it
        // tells nothing about the order of requests between two servers.
        std::vector<RecordedRequest> all;
        // The braced list owns its vectors for the whole loop, so the iterators used in the body
        // stay valid even where requests() returns a temporary.
        for (const auto& requests :
             {gitlab.requests(), forgejo.requests(), gitea_source.requests()}) {
            all.insert(all.end(), requests.begin(), requests.end());
        }
        return all;
    }
};

// `path` is the project's full path with every subgroup in it: `acme/tools/cli/drill` gives the
// server's address followed by `/acme/tools/cli/drill.git`. Tests compare the whole text with
// clone_addr, so a lost subgroup shows up as a different address.
std::string gitlab_clone(const Forges& forges, const std::string& path) {
    return forges.gitlab.base_url() + "/" + path + ".git";
}

// Takes the server as a parameter because the Forgejo and the Gitea source are two objects of one
// fake class; `full_name` is the owner and the repository, as in `forge-org/engine`.
std::string gitea_clone(const FakeGiteaSource& source, const std::string& full_name) {
    return source.base_url() + "/" + full_name + ".git";
}

// Accounts with repositories of each visibility: on GitLab the group acme with two levels of
// subgroups (www public, hammer internal, drill private), alice a member whose token is
// `gitlab_token`; on Forgejo the organisation forge-org (open, closed private), bob a member
// whose token is `forgejo_token`.
void add_private_accounts(Forges& forges, const std::string& gitlab_token,
                          const std::string& forgejo_token) {
    // The calls follow the references between them: a user before the group that names it a
    // member, a parent group before its subgroup, a group before its projects, and a user before
    // the token that stands for it.
    forges.gitlab.add_user("alice");
    // Only the top group names alice. The tests expect her token to reveal `drill`, two levels
    // further down, so they rely on membership passing from a group to its subgroups.
    forges.gitlab.add_group("acme", {.members = {"alice"}});
    forges.gitlab.add_group("acme/tools");
    forges.gitlab.add_group("acme/tools/cli");
    forges.gitlab.add_project("acme", "www");
    // An internal project is visible to signed-in users only. The tests therefore expect it to be
    // mirrored as private and with the token, just like a private one, although GitLab gives it a
    // visibility of its own.
    forges.gitlab.add_project("acme/tools", "hammer", {.visibility = GitLabVisibility::Internal});
    forges.gitlab.add_project("acme/tools/cli", "drill", {.visibility = GitLabVisibility::Private});
    forges.gitlab.set_token(gitlab_token, "alice");
    forges.forgejo.add_user("bob");
    forges.forgejo.add_organisation("forge-org", {.members = {"bob"}});
    forges.forgejo.add_repository("forge-org", "open");
    // A public and a private repository side by side in one organisation let a test tell a token
    // sent for the private one from a token sent for everything the account holds.
    forges.forgejo.add_repository("forge-org", "closed", {.is_private = true});
    forges.forgejo.set_token(forgejo_token, "bob");
}

// A netrc file of `text` in `dir` that only its owner may read, as ferolan requires.
std::filesystem::path netrc_file(const testsupport::TempDir& dir, const std::string& text) {
    // The file is written first and restricted afterwards, as it could not be filled once it is
    // read-only. permissions() replaces the whole mode, so whatever the group and others had is
    // gone too. The path is good only while `dir` exists, so callers keep that object until the
    // run is over.
    std::filesystem::path netrc = dir.write_file("netrc", text);
    std::filesystem::permissions(netrc, std::filesystem::perms::owner_read);
    return netrc;
}

// From the servers' side: GitLab's token reached GitLab alone (on every request but the probe
// for Gitea, which asks without one), Forgejo's Forgejo alone, none the Gitea source or GitHub.
void expect_each_token_on_its_own_server(const Forges& forges, const std::string& gitlab_token,
                                         const std::string& forgejo_token) {
    // EXPECT and not ASSERT, so one wrong request does not hide the next, and SCOPED_TRACE names
    // the target in the failure.
    for (const RecordedRequest& request : forges.gitlab.requests()) {
        SCOPED_TRACE(request.target);
        // With the token `glpat-alice-5Tx`, a request for `/api/v1/version` must carry an empty
        // PRIVATE-TOKEN, and one for `/api/v4/groups/acme/projects` must carry `glpat-alice-5Tx`.
        // At the time of the first question the program does not yet know which kind of server it
        // is talking to.
        EXPECT_EQ(request.header("PRIVATE-TOKEN"),
                  request.target == "/api/v1/version" ? "" : gitlab_token);
        // Both headers are checked on each source, since a token sent in the form of another forge
        // would pass a check of the expected header alone.
        EXPECT_EQ(request.header("Authorization"), "");
    }
    for (const RecordedRequest& request : forges.forgejo.requests()) {
        SCOPED_TRACE(request.target);
        // Forgejo takes the token in Authorization behind the word `token`, so `fj-bob-8Wq` is
        // expected as `token fj-bob-8Wq`.
        EXPECT_EQ(request.header("Authorization"),
                  request.target == "/api/v1/version" ? "" : "token " + forgejo_token);
        EXPECT_EQ(request.header("PRIVATE-TOKEN"), "");
    }
    // This source has no line in the callers' netrc files, so even its listing requests must come
    // without a token. The loop also passes when there were no requests; that the source was
    // really asked follows from the callers' check that `ann/notes` was mirrored.
    for (const RecordedRequest& request : forges.gitea_source.requests()) {
        EXPECT_EQ(request.header("Authorization"), "");
        EXPECT_EQ(request.header("PRIVATE-TOKEN"), "");
    }
    // Holds for runs without -T only. A caller that gives GitHub a token cannot use this function
    // as it is.
    for (const RecordedRequest& request : forges.github.requests()) {
        EXPECT_EQ(request.header("Authorization"), "");
    }
}

// One run over four servers, with an account of a different kind on each. It is followed from the
// requests Gitea received, through the log's counts, back to what the sources were asked, none of
// which have a token here.
TEST(DiscoveryForges,
     a_gitlab_group_a_forgejo_organisation_and_a_gitea_user_are_mirrored_with_github) {
    Forges forges;
    forges.gitlab.add_group("acme");
    forges.gitlab.add_group("acme/tools");
    forges.gitlab.add_group("acme/tools/cli");
    // `other` is not given as an account, so its project could reach Gitea only through the share
    // with `acme`. The list of mirrored addresses below has no place for it.
    forges.gitlab.add_group("other");
    forges.gitlab.add_project("acme", "www", {.description = "The site"});
    forges.gitlab.add_project("acme/tools", "hammer");
    forges.gitlab.add_project("acme/tools/cli", "drill");
    forges.gitlab.add_project("other", "shared-lib");
    // Shared with the group, not the group's own: left alone.
    forges.gitlab.share_project("other/shared-lib", "acme");
    forges.forgejo.add_organisation("forge-org");
    forges.forgejo.add_repository("forge-org", "engine", {.description = "Runs"});
    // This repository is itself a mirror of one elsewhere. It is expected under its Forgejo
    // address, not under original_url: what gets mirrored is the repository that was listed.
    forges.forgejo.add_repository("forge-org", "copy",
                                  {.mirror = true, .original_url = "https://elsewhere.example/x"});
    forges.gitea_source.add_user("ann");
    forges.gitea_source.add_repository("ann", "notes");
    // `me` owns nothing and is there as the token's user and the one who stars. Since `octo/hello`
    // is both octo's and starred by `me`, it is found twice in this run.
    forges.github.add_user("me");
    forges.github.add_user("octo");
    forges.github.set_token(GITHUB_TOKEN, "me");
    forges.github.add_repository("octo", "hello");
    forges.github.star("me", "octo/hello");
    forges.start();

    // With -j 1 the migrations are sent one after another, so their arrival order at Gitea can be
    // compared with the order of the accounts. --account is followed by several values, and the
    // next option, --starred, ends them.
    const testsupport::RunResult result = forges.run(
        {"-j", "1", "-T", GITHUB_TOKEN, "--account", Forges::at(forges.gitlab.base_url(), "acme"),
         Forges::at(forges.forgejo.base_url(), "forge-org"), "octo",
         Forges::at(forges.gitea_source.base_url(), "ann/"), "--starred",
         // An address on --api's own server is a GitHub account too.
         Forges::at(forges.github.base_url(), "me")});

    // An ASSERT, because the checks below index into the migrations and would only throw if the
    // run had stopped early.
    ASSERT_EQ(result.exit_code, 0) << result.describe();
    // In the order of the values; a group's projects with those of its subgroups, by id.
    EXPECT_THAT(
        forges.mirrored(),
        ElementsAreArray(std::vector<std::string>{
            gitlab_clone(forges, "acme/www"), gitlab_clone(forges, "acme/tools/hammer"),
            gitlab_clone(forges, "acme/tools/cli/drill"),
            gitea_clone(forges.forgejo, "forge-org/engine"),
            gitea_clone(forges.forgejo, "forge-org/copy"), "https://github.com/octo/hello.git",
            gitea_clone(forges.gitea_source, "ann/notes")}));
    // The indexes follow the order just checked: 0 is `www`, 2 is `drill` and 3 is `engine`. The
    // name for `drill` is the last part of its path alone, without the subgroups it sits in.
    const auto bodies = forges.gitea.migrations();
    EXPECT_EQ(bodies.at(0).json.value().at("repo_name"), "www");
    EXPECT_EQ(bodies.at(0).json.value().at("description"), "The site");
    EXPECT_EQ(bodies.at(2).json.value().at("repo_name"), "drill");
    EXPECT_EQ(bodies.at(3).json.value().at("description"), "Runs");
    // Everything set up in this test is public, so one private mirror here would mean that the
    // visibility was misread on some forge.
    for (const RecordedRequest& migration : bodies) {
        EXPECT_EQ(migration.json.value().at("private"), false);
    }
    // Each server is asked once what it runs, and said once.
    EXPECT_THAT(result.err, HasSubstr("ferolan: 127.0.0.2 runs GitLab\n"));
    EXPECT_THAT(result.err, HasSubstr("ferolan: 127.0.0.3 runs Forgejo 11.0.3+gitea-1.22.0\n"));
    EXPECT_THAT(result.err, HasSubstr("ferolan: 127.0.0.4 runs Gitea 1.22.3\n"));
    const std::vector<LogRecord> records = testsupport::parse_log(result.out).records;
    // The count per forge adds up its listings before repeats are merged. GitHub has 1 from `octo`
    // and 1 from the stars of `me`, hence "Found 2 repositories on GitHub", although both are
    // `octo/hello` and Gitea was asked for it once.
    for (const std::string& line : {
             std::string("Listed the repositories of 'acme' on GitLab (127.0.0.2): 3 found, "
                         "3 kept"),
             std::string("Found 3 repositories on GitLab (127.0.0.2)"),
             std::string("Listed the repositories of 'forge-org' on Forgejo (127.0.0.3): 2 "
                         "found, 2 kept"),
             std::string("Listed the repositories of 'ann' on Gitea (127.0.0.4): 1 found, 1 kept"),
             std::string("Listed the repositories of 'octo' on GitHub: 1 found, 1 kept"),
             std::string("Listed the repositories starred by 'me' on GitHub: 1 found, 1 kept"),
             std::string("Found 2 repositories on GitHub"),
         }) {
        EXPECT_THAT(records, Contains(LogRecord{"INFO", line}));
    }
    // The GitHub token stays GitHub's, and no source has a token here.
    for (const RecordedRequest& request : forges.source_requests()) {
        SCOPED_TRACE(request.target);
        EXPECT_EQ(request.header("Authorization"), "");
        EXPECT_EQ(request.header("PRIVATE-TOKEN"), "");
        // Listing must not change anything on a source, so any method other than GET is an error.
        EXPECT_EQ(request.method, "GET");
    }
    // The question for Gitea's version comes first on every host, GitLab's included; the answer
    // there is what sends the probe on to the next kind of forge. at(0) throws if GitLab was never
    // asked.
    EXPECT_THAT(forges.gitlab.requests().at(0).target, "/api/v1/version");
}

// A dry run over two forges in which each repository but one per forge is dropped by a filter. It
// checks that repeats are merged, that a rate limit is waited out, and that the listing falls back
// to offset pages.
TEST(DiscoveryForges, the_filters_stars_and_the_dry_run_work_for_every_forge) {
    // GitLab here offers no keyset pages for groups: its offset pages are read.
    Forges forges(false);
    forges.gitlab.add_group("acme");
    forges.gitlab.add_user("fan");
    forges.gitlab.add_project("acme", "keep-me");
    // Each project to be dropped meets a different filter: `old` --skip-archived, `fork-of-keep`
    // --skip-forks and `keep-skip` the pattern `*-skip`. `keep-me` shares its beginning with
    // `keep-skip`, which shows that the pattern is matched at the end of the name.
    forges.gitlab.add_project("acme", "old", {.archived = true});
    forges.gitlab.add_project("fan", "fork-of-keep", {.forked_from = "acme/keep-me"});
    forges.gitlab.add_project("acme", "keep-skip");
    // The star points at a project that the account `acme` already yields. The listing of stars
    // still counts it, but the output must show it once.
    forges.gitlab.star("fan", "acme/keep-me");
    forges.gitea_source.add_organisation("org");
    forges.gitea_source.add_repository("org", "keep-too");
    forges.gitea_source.add_repository("org", "forked", {.fork = true});
    forges.gitea_source.add_repository("org", "dusty", {.archived = true});
    // A user named `fan` exists on GitLab as well. The two are separate accounts, told apart only
    // by the host in the address given.
    forges.gitea_source.add_user("fan");
    forges.gitea_source.star("fan", "org/keep-too");
    forges.start();
    // The first page of Gitea's first listing meets a rate limit, over at once.
    forges.gitea_source.fail_page(
        1, {.kind = testsupport::ForgeFault::Kind::RateLimited, .retry_after = 0});

    const testsupport::RunResult result = forges.run(
        {"--dry-run", "--skip-forks", "--skip-archived", "--exclude", "*-skip", "--account",
         Forges::at(forges.gitlab.base_url(), "acme"), Forges::at(forges.gitlab.base_url(), "fan"),
         Forges::at(forges.gitea_source.base_url(), "org"), "--starred",
         Forges::at(forges.gitlab.base_url(), "fan"),
         Forges::at(forges.gitea_source.base_url(), "fan")});

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_THAT(result.err, HasSubstr("ferolan: The rate limit of Gitea (127.0.0.4) is reached; "
                                      "waiting until "));
    // Only migrations are ruled out here, not requests as such: a dry run may still ask Gitea what
    // it holds.
    EXPECT_THAT(forges.gitea.migrations(), IsEmpty());
    // Repeats are one entry, at the first place.
    const std::vector<std::string> shown = {gitlab_clone(forges, "acme/keep-me"),
                                            gitea_clone(forges.gitea_source, "org/keep-too")};
    // `at` moves forward through the output and so checks order and uniqueness together. If the
    // first address is found at 120, `at` becomes 121: the same address must not turn up again
    // from there, and the search for the second address starts there, so it has to come later. The
    // " -> " ties the match to a line of the plan and not to some other mention.
    std::size_t at = 0;
    for (const std::string& address : shown) {
        const std::size_t found = result.out.find(address + " -> ", at);
        ASSERT_NE(found, std::string::npos) << address << "\n" << result.out;
        at = found + 1;
        EXPECT_EQ(result.out.find(address + " -> ", at), std::string::npos) << address;
    }
    // The slash and `.git` around the name make it match a clone address only; the bare word `old`
    // could occur in other text.
    for (const char* gone : {"old", "fork-of-keep", "keep-skip", "forked", "dusty"}) {
        EXPECT_THAT(result.out, Not(HasSubstr(fmt::format("/{}.git", gone))));
    }
    const std::vector<LogRecord> records = testsupport::parse_log(result.out).records;
    // The sums are taken over listings, repeats included. GitLab: 3 + 1 + 1 = 5 found and 1 + 0 +
    // 1 = 2 kept, both of them `keep-me`. Gitea: 3 + 1 = 4 found and 1 + 1 = 2 kept, both of them
    // `keep-too`.
    for (const std::string& line : {
             std::string("Listed the repositories of 'acme' on GitLab (127.0.0.2): 3 found, "
                         "1 kept"),
             std::string("Listed the repositories of 'fan' on GitLab (127.0.0.2): 1 found, "
                         "0 kept"),
             std::string("Listed the repositories starred by 'fan' on GitLab (127.0.0.2): 1 "
                         "found, 1 kept"),
             std::string("Found 5 repositories on GitLab (127.0.0.2), 2 kept by the filters"),
             std::string("Listed the repositories of 'org' on Gitea (127.0.0.4): 3 found, 1 kept"),
             std::string("Listed the repositories starred by 'fan' on Gitea (127.0.0.4): 1 "
                         "found, 1 kept"),
             std::string("Found 4 repositories on Gitea (127.0.0.4), 2 kept by the filters"),
         }) {
        EXPECT_THAT(records, Contains(LogRecord{"INFO", line})) << result.out;
    }
    // The group's keyset pages were refused, and its offset pages read.
    std::vector<std::string> group_targets;
    // Only the group endpoints are collected. `fan` appears among them because an address does not
    // say whether it names a group or a user: it is asked for as a group first, and since there is
    // none, no offset request follows for it as it does for `acme`.
    for (const RecordedRequest& request : forges.gitlab.requests()) {
        if (request.target.starts_with("/api/v4/groups/")) {
            group_targets.push_back(request.target);
        }
    }
    EXPECT_THAT(
        group_targets,
        ElementsAreArray({"/api/v4/groups/acme/projects?include_subgroups=true&with_"
                          "shared=false&per_page=100&pagination=keyset&order_by=id&sort=asc",
                          "/api/v4/groups/acme/projects?include_subgroups=true&with_"
                          "shared=false&per_page=100",
                          "/api/v4/groups/fan/projects?include_subgroups=true&with_"
                          "shared=false&per_page=100&pagination=keyset&order_by=id&sort=asc"}));
}

// The sources' tokens come from a netrc file by host. The test looks at both ends: which mirrors
// Gitea was given a token for, and which headers each source received.
TEST(DiscoveryForges, each_host_s_token_goes_to_its_own_server_and_with_its_private_repositories) {
    // The two tokens differ, so a token that reached the wrong server or the wrong mirror is
    // recognised by its text.
    const std::string gitlab_token = "glpat-alice-5Tx";
    const std::string forgejo_token = "fj-bob-8Wq";
    Forges forges;
    add_private_accounts(forges, gitlab_token, forgejo_token);
    // No token for this one: its private repository is not seen.
    forges.gitea_source.add_user("ann");
    forges.gitea_source.add_repository("ann", "notes");
    forges.gitea_source.add_repository("ann", "diary", {.is_private = true});
    forges.github.add_user("octo");
    forges.github.add_repository("octo", "hello");
    forges.start();
    const testsupport::TempDir dir;
    const std::filesystem::path netrc =
        netrc_file(dir, fmt::format("machine 127.0.0.2 login oauth2 password {}\n"
                                    "machine 127.0.0.3 login bob password {}\n",
                                    gitlab_token, forgejo_token));

    // A subgroup given as an account of its own lists its subgroups' projects too.
    const testsupport::RunResult result =
        forges.run({"-j", "1", "--netrc", netrc.string(), "--account",
                    Forges::at(forges.gitlab.base_url(), "acme"),
                    Forges::at(forges.gitlab.base_url(), "acme/tools"),
                    Forges::at(forges.forgejo.base_url(), "forge-org"),
                    Forges::at(forges.gitea_source.base_url(), "ann"), "octo"});

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    // Keyed by clone address so that each expectation finds its own body without regard to the
    // order of arrival.
    std::map<std::string, nlohmann::json> sent;
    for (const RecordedRequest& migration : forges.gitea.migrations()) {
        sent[migration.json.value().at("clone_addr").get<std::string>()] = migration.json.value();
    }
    // An empty `token` means that Gitea must be given none for this repository.
    struct Mirror {
        std::string clone_url;
        bool is_private;
        std::string token;
    };
    // Privacy decides about the token, not the account: `www` and `hammer` come from the same
    // group with the same token at hand, yet only `hammer` is sent with it. `ann/diary` has no
    // line here, as its server does not show it to a request without a token.
    const std::vector<Mirror> expected = {
        {gitlab_clone(forges, "acme/www"), false, ""},
        {gitlab_clone(forges, "acme/tools/hammer"), true, gitlab_token},
        {gitlab_clone(forges, "acme/tools/cli/drill"), true, gitlab_token},
        {gitea_clone(forges.forgejo, "forge-org/open"), false, ""},
        {gitea_clone(forges.forgejo, "forge-org/closed"), true, forgejo_token},
        {gitea_clone(forges.gitea_source, "ann/notes"), false, ""},
        {"https://github.com/octo/hello.git", false, ""},
    };
    // Together with the lookup of every expected address below, equal sizes mean that no other
    // address was sent. The 7 are 3 from GitLab, 2 from Forgejo, 1 from the Gitea source and 1
    // from GitHub.
    ASSERT_EQ(sent.size(), expected.size()) << result.out;
    for (const Mirror& mirror : expected) {
        SCOPED_TRACE(mirror.clone_url);
        // Stops here if the address was not sent, since at() in the next lines would throw.
        ASSERT_EQ(sent.count(mirror.clone_url), 1U);
        EXPECT_EQ(sent.at(mirror.clone_url).at("private"), mirror.is_private);
        // value() gives the empty text when the body has no auth_token, so a field left out and an
        // empty one both count as no token.
        EXPECT_EQ(sent.at(mirror.clone_url).value("auth_token", ""), mirror.token);
    }
    // What acme/tools found, acme found too: each is one entry.
    EXPECT_THAT(testsupport::parse_log(result.out).records,
                Contains(LogRecord{"INFO", "Listed the repositories of 'acme/tools' on GitLab "
                                           "(127.0.0.2): 2 found, 2 kept"}));
    expect_each_token_on_its_own_server(forges, gitlab_token, forgejo_token);
    // The program has just used these tokens in headers and in bodies sent to Gitea, yet neither
    // output stream may repeat them.
    for (const std::string& token : {gitlab_token, forgejo_token}) {
        EXPECT_THAT(result.out, Not(HasSubstr(token)));
        EXPECT_THAT(result.err, Not(HasSubstr(token)));
    }
}

// Two GitHub servers in one run, each with a token of its own: the one at --api gets -T's, the one
// found by its address gets the netrc file's. The order of requests on the second shows how the
// probe arrives at its answer.
TEST(DiscoveryForges, a_github_enterprise_server_found_by_the_probe_is_listed_with_its_own_token) {
    const std::string enterprise_token = "ghe-dev-6Pz";
    // GitHub at --api, with -T; GitHub Enterprise on 127.0.0.5, its API under /api/v3 and its
    // clone addresses on its own host.
    FakeGitHub github;
    FakeGitHub enterprise(
        {.bind_address = "127.0.0.5", .web_url = "https://127.0.0.5", .api_prefix = "/api/v3"});
    FakeGitea gitea;
    github.add_user("me");
    github.add_user("octo");
    github.set_token(GITHUB_TOKEN, "me");
    github.add_repository("octo", "hello");
    enterprise.add_user("dev");
    // dev's membership is what lets the enterprise token see `corp/closed`.
    enterprise.add_organisation("corp", {"dev"});
    enterprise.add_repository("corp", "open");
    enterprise.add_repository("corp", "closed", {.is_private = true});
    enterprise.set_token(enterprise_token, "dev");
    github.start();
    enterprise.start();
    gitea.start();
    const testsupport::TempDir dir;
    // Only the enterprise host is in the file; the token for GitHub comes from the command line,
    // so neither can stand in for the other unnoticed.
    const std::filesystem::path netrc =
        netrc_file(dir, fmt::format("machine 127.0.0.5 login dev password {}\n", enterprise_token));

    // Built by hand because Forges has no enterprise server. --api still names the other fake, so
    // the bare `octo` goes there while the address of `corp` leads to 127.0.0.5.
    const testsupport::RunResult result =
        testsupport::run_process(testsupport::RunArguments(gitea.base_url())
                                     .api(github.base_url())
                                     .github_token(GITHUB_TOKEN)
                                     .add({"-j", "1", "--netrc", netrc.string(), "--account",
                                           Forges::at(enterprise.base_url(), "corp"), "octo"})
                                     .argv(),
                                 testsupport::run_options());

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_THAT(result.err, HasSubstr("ferolan: 127.0.0.5 runs GitHub Enterprise\n"));
    EXPECT_THAT(testsupport::parse_log(result.out).records,
                Contains(LogRecord{"INFO", "Listed the repositories of 'corp' on GitHub "
                                           "Enterprise (127.0.0.5): 2 found, 2 kept"}));
    struct Mirror {
        std::string clone_url;
        bool is_private;
        std::string token;
    };
    // In the order of the values given to --account, which -j 1 preserves: first both repositories
    // of `corp`, then octo's.
    const std::vector<Mirror> expected = {
        {"https://127.0.0.5/corp/open.git", false, ""},
        {"https://127.0.0.5/corp/closed.git", true, enterprise_token},
        {"https://github.com/octo/hello.git", false, ""},
    };
    const std::vector<RecordedRequest> migrations = gitea.migrations();
    // Must stop the test on a difference, because the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(migrations.size(), expected.size()) << result.out;
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const nlohmann::json& body = migrations[index].json.value();
        SCOPED_TRACE(expected[index].clone_url);
        EXPECT_EQ(body.at("clone_addr"), expected[index].clone_url);
        EXPECT_EQ(body.at("private"), expected[index].is_private);
        EXPECT_EQ(body.value("auth_token", ""), expected[index].token);
    }
    // From the servers' side: the probe asks for GitLab's version with the host's own token,
    // then every listing request goes under /api/v3 with it; GitHub's token stays on GitHub.
    const std::vector<RecordedRequest> asked = enterprise.requests();
    // Three probe requests and at least one listing. With fewer, the fixed indexes would reach
    // past the end, or the loop that starts at 3 would check nothing.
    ASSERT_GE(asked.size(), 4U);
    // The order is part of what is checked: Gitea and Forgejo answer the first path, GitLab the
    // second, and only when neither does is the server asked as a GitHub Enterprise one.
    EXPECT_EQ(asked[0].target, "/api/v1/version");
    EXPECT_EQ(asked[1].target, "/api/v4/version");
    EXPECT_EQ(asked[2].target, "/api/v3/meta");
    for (std::size_t index = 3; index < asked.size(); ++index) {
        SCOPED_TRACE(asked[index].target);
        EXPECT_TRUE(asked[index].target.starts_with("/api/v3/"));
        EXPECT_EQ(asked[index].header("Authorization"), "Bearer " + enterprise_token);
    }
    // Goes over the probe's three requests too, which the loop above skipped: GitHub's token must
    // not be tried on an unknown server even once.
    for (const RecordedRequest& request : asked) {
        EXPECT_THAT(request.header("Authorization"), Not(HasSubstr(GITHUB_TOKEN)));
    }
    for (const RecordedRequest& request : github.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer " + GITHUB_TOKEN) << request.target;
    }
    EXPECT_THAT(result.out + result.err, Not(HasSubstr(enterprise_token)));
}

// Each case must end before Gitea is contacted at all. Status 2 stands for an argument refused,
// which also prints the usage, and status 1 for a run that failed while asking a forge.
TEST(DiscoveryForges, a_server_that_is_no_forge_or_an_address_none_can_hold_sends_nothing) {
    Forges forges;
    forges.gitlab.add_group("acme");
    forges.gitlab.add_group("acme/tools");
    testsupport::HttpTestServerOptions options;
    options.bind_address = "127.0.0.5";
    testsupport::HttpTestServer web("plain web server", options);
    // Answers every GET with an HTML page and status 404, so each of the probe's questions gets a
    // reply, but none that belongs to a forge.
    web.routes().Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("<html>not here</html>", "text/html");
    });
    web.start();
    forges.start();
    // `moved` was not added to the Forgejo: the fault answers in its place and points to the other
    // source. That server's empty record at the end shows that the redirect was not followed.
    forges.forgejo.fail_path("/api/v1/orgs/moved",
                             {.kind = testsupport::ForgeFault::Kind::Redirect,
                              .redirect_base = forges.gitea_source.base_url()});
    // `error` is looked for anywhere in standard error. For status 2 it must in addition be the
    // very end, so there it has to be the complete line with its newline.
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no forge",
         {"--account", "octo", Forges::at(web.base_url(), "acme")},
         2,
         fmt::format("ferolan: error: argument --account: '{0}/acme': {0} answers as none of "
                     "GitHub Enterprise, GitLab, Gitea or Forgejo\n",
                     web.base_url())},
        {"stars of a group",
         {"--starred", Forges::at(forges.gitlab.base_url(), "acme/tools")},
         2,
         fmt::format("ferolan: error: argument --starred: '{}/acme/tools': stars are a user's, "
                     "and acme/tools is no user's name on GitLab\n",
                     forges.gitlab.base_url())},
        {"a nested organisation",
         {"--account", Forges::at(forges.forgejo.base_url(), "org/team")},
         2,
         fmt::format("ferolan: error: argument --account: '{}/org/team': Forgejo has no nested "
                     "accounts, and org/team names one\n",
                     forges.forgejo.base_url())},
        {"no such group",
         {"--account", Forges::at(forges.gitlab.base_url(), "ghost")},
         1,
         "ferolan: error: cannot list the repositories of 'ghost' on GitLab (127.0.0.2): no "
         "such group or user (404 404 User Not Found); nothing was sent to Gitea\n"},
        {"a listing that moves to another server",
         {"--account", Forges::at(forges.forgejo.base_url(), "moved")},
         1,
         fmt::format(
             "ferolan: error: cannot list the repositories of 'moved' on Forgejo "
             "(127.0.0.3): the server pointed to {}/api/v1/orgs/moved/repos?limit=50&page=1, "
             "which is not on {}; not followed; nothing was sent to Gitea\n",
             forges.gitea_source.base_url(), forges.forgejo.base_url())},
        {"a server that cannot be asked",
         {"--account", "http://127.0.0.6:9/acme"},
         1,
         "ferolan: error: cannot tell which forge 127.0.0.6 runs: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::RunResult result = forges.run(c.arguments);
        EXPECT_EQ(result.exit_code, c.status) << result.describe();
        EXPECT_THAT(result.err, HasSubstr(c.error));
        // A host recognised before the refusal has already been reported on a line of its own, so
        // the usage may begin the output or follow a newline. Both forms are accepted, but not the
        // word in the middle of a line.
        if (c.status == 2) {
            // After what a probe said, the usage, then the error.
            EXPECT_TRUE(result.err.starts_with("usage: ferolan ") ||
                        result.err.find("\nusage: ferolan ") != std::string::npos)
                << result.err;
            EXPECT_TRUE(result.err.ends_with(c.error)) << result.err;
        }
    }
    // All requests and not just migrations: not even the check of Gitea's token may have been
    // made, as the forges are dealt with first.
    EXPECT_THAT(forges.gitea.requests(), IsEmpty());
    EXPECT_THAT(forges.gitea_source.requests(), IsEmpty());
    // Nothing but GETs of what a server runs and of listings.
    for (const RecordedRequest& request : forges.source_requests()) {
        EXPECT_EQ(request.method, "GET");
    }
}

// GitLab and the Gitea source each go through the same three faults, then a probe is redirected.
// Both sources have a token, so a redirect that was followed would carry something that must not
// leave its host.
TEST(DiscoveryForges, a_source_that_moves_or_answers_oddly_ends_the_run_before_anything_is_sent) {
    const std::string gitlab_token = "glpat-odd-3Wm";
    const std::string gitea_token = "gitea-odd-9Lc";
    Forges forges;
    forges.gitlab.add_user("alice");
    forges.gitlab.add_group("acme", {.members = {"alice"}});
    forges.gitlab.add_project("acme", "www");
    forges.gitlab.set_token(gitlab_token, "alice");
    forges.gitea_source.add_user("ann");
    forges.gitea_source.add_repository("ann", "notes");
    forges.gitea_source.set_token(gitea_token, "ann");
    // A server on 127.0.0.5 that sends every request to the Forgejo's origin.
    testsupport::HttpTestServerOptions options;
    options.bind_address = "127.0.0.5";
    testsupport::HttpTestServer moving("moving server", options);
    forges.start();
    // The lambda holds `forges` by reference, which works because `forges` is declared earlier and
    // so outlives this server. Path and query are kept, so the Forgejo would answer the probe
    // properly if the redirect were followed, and the server would wrongly pass for a Forgejo.
    moving.routes().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        response.set_redirect(forges.forgejo.base_url() + request.target, 301);
    });
    moving.start();
    const testsupport::TempDir dir;
    const std::filesystem::path netrc =
        netrc_file(dir, fmt::format("machine 127.0.0.2 password {}\n"
                                    "machine 127.0.0.4 password {}\n"
                                    "machine 127.0.0.5 password {}\n",
                                    gitlab_token, gitea_token, gitlab_token));
    using Kind = testsupport::ForgeFault::Kind;
    // Three ways to go wrong: a redirect to another origin, a body that is no JSON under a
    // successful status, and the same kind of body under 404. The last is read as an account that
    // does not exist, with the start of the page quoted in the message.
    const testsupport::ForgeFault moved{.kind = Kind::Redirect,
                                        .redirect_base = forges.forgejo.base_url()};
    const testsupport::ForgeFault not_json{.kind = Kind::Garbage};
    const testsupport::ForgeFault html_404{.kind = Kind::Garbage, .status = 404};
    struct Case {
        std::string name;
        // The source's fault on every API request but its probe's, and the account listed.
        FakeGitLab* gitlab;
        // At most one of the two pointers is set; they refer to servers that `forges` owns. With
        // both null the fault is unused and the address itself leads to the server that redirects.
        FakeGiteaSource* gitea;
        testsupport::ForgeFault fault;
        std::string account;
        int status;
        // What follows "ferolan: error: ". It may stop in the middle of the line, since it is
        // compared as a part of the output.
        std::string error;
    };
    const std::string on_gitlab = "cannot list the repositories of 'acme' on GitLab (127.0.0.2): ";
    const std::string on_gitea = "cannot list the repositories of 'ann' on Gitea (127.0.0.4): ";
    const std::vector<Case> cases = {
        {"GitLab moves to another server", &forges.gitlab, nullptr, moved,
         Forges::at(forges.gitlab.base_url(), "acme"), 1,
         on_gitlab + fmt::format("the server pointed to {}/api/v4/groups/acme/projects?",
                                 forges.forgejo.base_url())},
        {"GitLab's 200 is not JSON", &forges.gitlab, nullptr, not_json,
         Forges::at(forges.gitlab.base_url(), "acme"), 1,
         on_gitlab + "page 1: the reply is not JSON"},
        {"GitLab's HTML 404", &forges.gitlab, nullptr, html_404,
         Forges::at(forges.gitlab.base_url(), "acme"), 1,
         on_gitlab + "no such group or user (404 <!DOCTYPE html>"},
        {"Gitea moves to another server", nullptr, &forges.gitea_source, moved,
         Forges::at(forges.gitea_source.base_url(), "ann"), 1,
         on_gitea + fmt::format("the server pointed to {}/api/v1/orgs/ann/repos?",
                                forges.forgejo.base_url())},
        {"Gitea's 200 is not JSON", nullptr, &forges.gitea_source, not_json,
         Forges::at(forges.gitea_source.base_url(), "ann"), 1,
         on_gitea + "page 1: the reply is not JSON"},
        {"Gitea's HTML 404", nullptr, &forges.gitea_source, html_404,
         Forges::at(forges.gitea_source.base_url(), "ann"), 1,
         on_gitea + "no such organisation or user (404 <!DOCTYPE html>"},
        {"a probe that moves to another server",
         nullptr,
         nullptr,
         {},
         Forges::at(moving.base_url(), "acme"),
         2,
         fmt::format("argument --account: '{}/acme': {} answers as none of GitHub Enterprise, "
                     "GitLab, Gitea or Forgejo (it redirects to {}/api/v1/version)",
                     moving.base_url(), moving.base_url(), forges.forgejo.base_url())},
    };
    // The servers live through all the cases, so the faults of the case before are cleared first;
    // otherwise the GitLab case with a body that is no JSON would still find the redirect set on
    // the same paths.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forges.gitlab.clear_faults();
        forges.gitea_source.clear_faults();
        if (c.gitlab != nullptr) {
            // The text is the beginning of a path. Groups and users are both covered because the
            // program tries an account as either, while the version paths stay as they are: the
            // server is still recognised, and the failure falls in the listing.
            c.gitlab->fail_path("/api/v4/groups/", c.fault);
            c.gitlab->fail_path("/api/v4/users/", c.fault);
        }
        if (c.gitea != nullptr) {
            c.gitea->fail_path("/api/v1/orgs/", c.fault);
            c.gitea->fail_path("/api/v1/users/", c.fault);
        }

        const testsupport::RunResult result =
            forges.run({"--netrc", netrc.string(), "--account", c.account});

        EXPECT_EQ(result.exit_code, c.status) << result.describe();
        EXPECT_THAT(result.err, HasSubstr("ferolan: error: " + c.error)) << result.err;
        // The expression must match the whole output, and `[^\n]*` cannot run over a line's end,
        // so this allows exactly two lines. The case with status 2 is left out because it prints
        // the usage as well.
        if (c.status == 1) {
            // One line, after what the probe said.
            EXPECT_THAT(result.err, testing::MatchesRegex("ferolan: [^\n]* runs [^\n]*\n"
                                                          "ferolan: error: [^\n]*; nothing was "
                                                          "sent to Gitea\n"));
        }
    }
    // Nothing reached Gitea, nor the server a source pointed to, with a token or without.
    EXPECT_THAT(forges.gitea.requests(), IsEmpty());
    // The Forgejo is where every redirect in this test points, for the listings and for the probe.
    // An empty record proves that none was followed, whatever header it would have carried.
    EXPECT_THAT(forges.forgejo.requests(), IsEmpty());
    for (const std::string& token : {gitlab_token, gitea_token}) {
        for (const RecordedRequest& request : forges.github.requests()) {
            EXPECT_THAT(request.header("Authorization"), Not(HasSubstr(token)));
        }
    }
}

// Three forges into three owners of their own, each made by the run: a GitLab group with two
// levels of subgroups, a Codeberg-like Forgejo organisation and a Gitea user.
TEST(DiscoveryForges, each_forge_s_account_goes_into_an_owner_of_its_own_made_before_sending) {
    // Three runs against the same servers: one refused, one dry, one real. Because they share a
    // destination, the exact list of owners made by the last run would also reveal an owner or a
    // mirror left behind by the first two.
    const std::string gitlab_token = "glpat-owners-2Hv";
    const std::string forgejo_token = "fj-owners-7Kd";
    Forges forges;
    add_private_accounts(forges, gitlab_token, forgejo_token);
    // These two and `dusty` below are there to be filtered out. They must be absent from the plan
    // and from the migrations.
    forges.gitlab.add_project("acme/tools", "rusty", {.archived = true});
    forges.forgejo.add_repository("forge-org", "forked", {.fork = true});
    forges.gitea_source.add_user("ann");
    forges.gitea_source.add_repository("ann", "notes");
    forges.gitea_source.add_repository("ann", "dusty", {.archived = true});
    forges.start();
    const testsupport::TempDir dir;
    const std::filesystem::path netrc =
        netrc_file(dir, fmt::format("machine 127.0.0.2 login oauth2 password {}\n"
                                    "machine 127.0.0.3 login bob password {}\n",
                                    gitlab_token, forgejo_token));
    // The arguments the three runs have in common. `{owner}` is replaced by the account given, so
    // `acme/tools/cli/drill` goes to `mirror-acme` and not to an owner named after its subgroup.
    const std::vector<std::string> run = {"-j",
                                          "1",
                                          "--netrc",
                                          netrc.string(),
                                          "-g",
                                          "mirror-{owner}",
                                          "--skip-forks",
                                          "--skip-archived",
                                          "--account",
                                          Forges::at(forges.gitlab.base_url(), "acme"),
                                          Forges::at(forges.forgejo.base_url(), "forge-org"),
                                          Forges::at(forges.gitea_source.base_url(), "ann")};
    // Takes its argument by value and puts the common arguments in front of it. The extra options
    // thus come after the values of --account and end that list.
    const auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), run.begin(), run.end());
        return extra;
    };

    // Without --create-owners, the missing owners end the run before anything is sent.
    const testsupport::RunResult refused = forges.run(run);
    EXPECT_EQ(refused.exit_code, 1) << refused.describe();
    // The names are in the order of the accounts and in one message, so a user learns of all three
    // at once rather than one per run.
    EXPECT_THAT(refused.err, HasSubstr("mirror-acme, mirror-forge-org, mirror-ann"));
    EXPECT_THAT(forges.gitea.migrations(), IsEmpty());

    // The dry run says which it would make, and how, and what would go where.
    const testsupport::RunResult dry = forges.run(with({"--dry-run", "--create-owners"}));
    ASSERT_EQ(dry.exit_code, 0) << dry.describe();
    // An owner is private as soon as one repository meant for it is not public: `mirror-acme` has
    // `hammer` and `drill`, `mirror-forge-org` has `closed`. `mirror-ann` gets only the public
    // `notes`.
    for (const char* line : {"Owner mirror-acme: would be created, private",
                             "Owner mirror-forge-org: would be created, private",
                             "Owner mirror-ann: would be created, public"}) {
        EXPECT_THAT(dry.out, HasSubstr(line));
    }
    for (const char* gone : {"rusty", "forked", "dusty"}) {
        EXPECT_THAT(dry.out, Not(HasSubstr(fmt::format("/{}.git", gone))));
    }
    EXPECT_THAT(forges.gitea.migrations(), IsEmpty());
    // A dry run must leave no owner behind, and the real run that follows depends on this to have
    // all three still to make.
    EXPECT_THAT(forges.gitea.created_organisations(), IsEmpty());

    const testsupport::RunResult result = forges.run(with({"--create-owners"}));

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    // Compares names, visibilities and order at once; an owner made twice or in another order
    // would fail here.
    EXPECT_EQ(forges.gitea.created_organisations(),
              (std::vector<CreatedOrganisation>{{"mirror-acme", "private"},
                                                {"mirror-forge-org", "private"},
                                                {"mirror-ann", "public"}}));
    // The check before sending says what becomes of every owner before any is made.
    const std::vector<LogRecord> records = testsupport::parse_log(result.out).records;
    // The real run says "to be created" where the dry run said "would be created", so the two
    // announcements are checked separately.
    for (const char* line : {"Owner mirror-acme: to be created, private",
                             "Owner mirror-forge-org: to be created, private",
                             "Owner mirror-ann: to be created, public"}) {
        EXPECT_THAT(records, Contains(LogRecord{"INFO", line})) << result.out;
    }
    // `owner` is expected in repo_owner, and the same pair of owner and name is then looked up
    // among the repositories the fake Gitea holds.
    struct Mirror {
        std::string clone_url;
        std::string owner;
        bool is_private;
        std::string token;
    };
    const std::vector<Mirror> expected = {
        {gitlab_clone(forges, "acme/www"), "mirror-acme", false, ""},
        {gitlab_clone(forges, "acme/tools/hammer"), "mirror-acme", true, gitlab_token},
        {gitlab_clone(forges, "acme/tools/cli/drill"), "mirror-acme", true, gitlab_token},
        {gitea_clone(forges.forgejo, "forge-org/open"), "mirror-forge-org", false, ""},
        {gitea_clone(forges.forgejo, "forge-org/closed"), "mirror-forge-org", true, forgejo_token},
        {gitea_clone(forges.gitea_source, "ann/notes"), "mirror-ann", false, ""},
    };
    std::map<std::string, nlohmann::json> sent;
    for (const RecordedRequest& migration : forges.gitea.migrations()) {
        sent[migration.json.value().at("clone_addr").get<std::string>()] = migration.json.value();
    }
    ASSERT_EQ(sent.size(), expected.size()) << result.out;
    for (const Mirror& mirror : expected) {
        SCOPED_TRACE(mirror.clone_url);
        ASSERT_EQ(sent.count(mirror.clone_url), 1U);
        EXPECT_EQ(sent.at(mirror.clone_url).at("repo_owner"), mirror.owner);
        EXPECT_EQ(sent.at(mirror.clone_url).at("private"), mirror.is_private);
        EXPECT_EQ(sent.at(mirror.clone_url).value("auth_token", ""), mirror.token);
        // Checks the result and not only the request: the repository must exist under its owner.
        // stem() takes the last part of the address without its ending, so
        // `.../acme/tools/cli/drill.git` is looked up as `drill`.
        EXPECT_TRUE(
            forges.gitea
                .repository(mirror.owner, std::filesystem::path(mirror.clone_url).stem().string())
                .has_value());
    }
    // Each token reached its own server alone; Gitea got only its own token in its requests'
    // headers.
    expect_each_token_on_its_own_server(forges, gitlab_token, forgejo_token);
    // The sources' tokens do reach Gitea, but only in the body's auth_token for private
    // repositories. As headers they would be a login with the wrong server's token.
    for (const RecordedRequest& request : forges.gitea.requests()) {
        EXPECT_EQ(request.header("Authorization"), "token " + std::string(testsupport::TOKEN));
        EXPECT_EQ(request.header("PRIVATE-TOKEN"), "");
    }
    for (const std::string& token : {gitlab_token, forgejo_token}) {
        EXPECT_THAT(result.out, Not(HasSubstr(token)));
        EXPECT_THAT(result.err, Not(HasSubstr(token)));
    }
}

// Shows where a repository goes when it is found through stars, through an account and by a plain
// address in the same run, and how internal visibility, on GitLab and on Gitea, affects the owner
// that is made.
TEST(DiscoveryForges, stars_go_to_the_starring_user_and_internal_ones_make_their_owner_private) {
    const std::string gitlab_token = "glpat-stars-8Rn";
    const std::string gitea_token = "gitea-stars-2Qf";
    // Given with -u, so it belongs to no account and `{owner}` has nothing to stand for. It is
    // expected without a repo_owner.
    const std::string given = "https://example.com/someone/given";
    Forges forges;
    forges.gitlab.add_user("alice");
    forges.gitlab.add_user("fan");
    forges.gitlab.add_group("acme");
    forges.gitlab.add_group("other");
    forges.gitlab.add_project("acme", "www");
    // alice is no member of `acme` here. An internal project is shown to any signed-in user, so
    // her token alone is enough to find it, and it is also needed to clone it.
    forges.gitlab.add_project("acme", "inside", {.visibility = GitLabVisibility::Internal});
    forges.gitlab.add_project("other", "lib");
    // Found under acme first: a repeat, which stays acme's.
    forges.gitlab.star("fan", "acme/www");
    forges.gitlab.star("fan", "other/lib");
    forges.gitlab.set_token(gitlab_token, "alice");
    // A limited organisation's repositories are Gitea's `internal` ones.
    forges.gitea_source.add_user("ann");
    // The organisation has no members, so ann sees `inner` because she is signed in and not
    // because she belongs to it.
    forges.gitea_source.add_organisation(
        "org", {.visibility = testsupport::GiteaOwnerVisibility::Limited, .members = {}});
    forges.gitea_source.add_repository("org", "inner");
    forges.gitea_source.add_user("gazer");
    forges.gitea_source.add_user("maker");
    forges.gitea_source.add_repository("maker", "tool");
    forges.gitea_source.star("gazer", "maker/tool");
    forges.gitea_source.set_token(gitea_token, "ann");
    forges.start();
    const testsupport::TempDir dir;
    const std::filesystem::path netrc =
        netrc_file(dir, fmt::format("machine 127.0.0.2 password {}\n"
                                    "machine 127.0.0.4 password {}\n",
                                    gitlab_token, gitea_token));

    // -j 1 again makes the arrival order comparable: the address from -u first, then the accounts,
    // then the stars.
    const testsupport::RunResult result =
        forges.run({"-j", "1", "--netrc", netrc.string(), "-g", "mirror-{owner}", "--create-owners",
                    "-u", given, "--account", Forges::at(forges.gitlab.base_url(), "acme"),
                    Forges::at(forges.gitea_source.base_url(), "org"), "--starred",
                    Forges::at(forges.gitlab.base_url(), "fan"),
                    Forges::at(forges.gitea_source.base_url(), "gazer")});

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    // An owner holding only public and internal ones is private; one of stars, the starring
    // user's, public.
    EXPECT_EQ(forges.gitea.created_organisations(),
              (std::vector<CreatedOrganisation>{{"mirror-acme", "private"},
                                                {"mirror-org", "private"},
                                                {"mirror-fan", "public"},
                                                {"mirror-gazer", "public"}}));
    struct Mirror {
        std::string clone_url;
        // Empty: the token's user.
        std::string owner;
        bool is_private;
        std::string token;
    };
    // `acme/www` is listed by the account and starred by `fan`; it appears once, under
    // `mirror-acme`. `other/lib` is known through the star alone and goes to `mirror-fan`, not to
    // an owner named after its group.
    const std::vector<Mirror> expected = {
        {given, "", false, ""},
        {gitlab_clone(forges, "acme/www"), "mirror-acme", false, ""},
        {gitlab_clone(forges, "acme/inside"), "mirror-acme", true, gitlab_token},
        {gitea_clone(forges.gitea_source, "org/inner"), "mirror-org", true, gitea_token},
        {gitlab_clone(forges, "other/lib"), "mirror-fan", false, ""},
        {gitea_clone(forges.gitea_source, "maker/tool"), "mirror-gazer", false, ""},
    };
    const std::vector<RecordedRequest> migrations = forges.gitea.migrations();
    // Guards the indexes below and, with 6 on both sides, shows that the starred `acme/www` was
    // not sent a second time.
    ASSERT_EQ(migrations.size(), expected.size()) << result.out;
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const nlohmann::json& body = migrations[index].json.value();
        SCOPED_TRACE(expected[index].clone_url);
        EXPECT_EQ(body.at("clone_addr"), expected[index].clone_url);
        // A body without repo_owner reads as the empty text, which is what the first expectation
        // has.
        EXPECT_EQ(body.value("repo_owner", ""), expected[index].owner);
        EXPECT_EQ(body.at("private"), expected[index].is_private);
        EXPECT_EQ(body.value("auth_token", ""), expected[index].token);
    }
    // Two accounts on each server, which is asked what it runs once.
    for (const char* said :
         {"ferolan: 127.0.0.2 runs GitLab\n", "ferolan: 127.0.0.4 runs Gitea 1.22.3\n"}) {
        // The second search starts one character after the first match and must find nothing. If
        // the first search fails, npos + 1 wraps round to 0, so the second one merely searches
        // from the start again.
        const std::size_t first = result.err.find(said);
        EXPECT_NE(first, std::string::npos) << said;
        EXPECT_EQ(result.err.find(said, first + 1), std::string::npos) << said;
    }
    for (const auto& requests : {forges.gitlab.requests(), forges.gitea_source.requests()}) {
        // Counts by the request's target through the projection. Each server is given one account
        // and one listing of stars, and the probe's answer must serve both.
        EXPECT_EQ(
            std::ranges::count(requests, std::string("/api/v1/version"), &RecordedRequest::target),
            1);
    }
}

// The owner's name is built from the account's path, with the slash turned into a hyphen. Both
// accounts exist and hold a project, so the refusal can come from the made-up name alone.
TEST(DiscoveryForges, an_owner_gitea_would_refuse_is_refused_before_any_request_to_gitea) {
    Forges forges;
    forges.gitlab.add_group("acme");
    forges.gitlab.add_group("acme/t~x");
    forges.gitlab.add_group("acme/a-subgroup-whose-name-is-long");
    forges.gitlab.add_project("acme/t~x", "one");
    // The name comes to 41 characters, one more than the limit: 7 for `mirror-`, 5 for `acme-` and
    // 29 for the subgroup.
    forges.gitlab.add_project("acme/a-subgroup-whose-name-is-long", "two");
    forges.start();
    struct Case {
        std::string path;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"acme/t~x", "-g makes the owner 'mirror-acme-t~x' of the account 'acme/t~x', a name "
                     "Gitea refuses: only ASCII letters, digits, '-', '_' and '.' may make an "
                     "owner's name; nothing was sent\n"},
        {"acme/a-subgroup-whose-name-is-long",
         "-g makes the owner 'mirror-acme-a-subgroup-whose-name-is-long' of the account "
         "'acme/a-subgroup-whose-name-is-long', a name Gitea refuses: it is longer than 40 "
         "characters; nothing was sent\n"},
    };
    // --create-owners is given, so the run cannot end merely because the owner does not exist yet.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const testsupport::RunResult result =
            forges.run({"-g", "mirror-{owner}", "--create-owners", "--account",
                        Forges::at(forges.gitlab.base_url(), c.path)});
        EXPECT_EQ(result.exit_code, 1) << result.describe();
        // The probe's line may come first, but the error must be the last thing said.
        EXPECT_THAT(result.err, testing::EndsWith("ferolan: error: " + c.error));
    }
    // The names are judged without Gitea's help: not one request may have gone there, not even to
    // look up an owner.
    EXPECT_THAT(forges.gitea.requests(), IsEmpty());
}

// An account that exists but has nothing left after the filters is not an error of the listing.
// The run says so in the log and names GitHub or the forges, depending on where it looked.
TEST(DiscoveryForges,
     a_run_whose_filters_keep_nothing_says_which_listed_nothing_and_sends_nothing) {
    Forges forges;
    forges.gitlab.add_group("acme");
    // The only project is archived, so --skip-archived leaves an empty list although the listing
    // itself found one.
    forges.gitlab.add_project("acme", "old", {.archived = true});
    forges.github.add_user("octo");
    forges.github.add_repository("octo", "dusty", {.archived = true});
    forges.start();
    struct Case {
        std::string account;
        std::string said;
    };
    const std::vector<Case> cases = {
        // As a run of GitHub alone always said.
        {"octo", "Nothing to mirror: GitHub listed no repository that the filters keep"},
        {Forges::at(forges.gitlab.base_url(), "acme"),
         "Nothing to mirror: the forges listed no repository that the filters keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        const testsupport::RunResult result =
            forges.run({"--skip-archived", "--account", c.account});
        // Status 1, as for a run with nothing to mirror.
        EXPECT_EQ(result.exit_code, 1) << result.describe();
        // The reason is an INFO record on standard output, even though the exit status is not 0.
        EXPECT_THAT(testsupport::parse_log(result.out).records,
                    Contains(LogRecord{"INFO", c.said}));
    }
    EXPECT_THAT(forges.gitea.requests(), IsEmpty());
}

// The token is placed where the program did not put it itself, in an address the server sends
// back, so hiding it must work on the text received and not just on what the program composes.
TEST(DiscoveryForges, a_token_a_listing_quotes_is_hidden_in_what_discovery_writes) {
    const std::string gitlab_token = "glpat-quoted-4Nb";
    // The clone addresses are on another host, their path quoting the token: the private one
    // is left out, and its record must not show the token.
    FakeGitLab gitlab(
        {.bind_address = "127.0.0.2", .web_url = "https://elsewhere.example/" + gitlab_token});
    FakeGitea gitea;
    // Made without Forges because GitLab needs a web_url of its own here. alice has to be a
    // member, or the private project would not be listed and nothing would be said about it.
    gitlab.add_user("alice");
    gitlab.add_group("acme", {.members = {"alice"}});
    gitlab.add_project("acme", "secret", {.visibility = GitLabVisibility::Private});
    gitlab.set_token(gitlab_token, "alice");
    gitlab.start();
    gitea.start();
    const testsupport::TempDir dir;
    const std::filesystem::path netrc =
        netrc_file(dir, fmt::format("machine 127.0.0.2 login oauth2 password {}\n", gitlab_token));

    const testsupport::RunResult result = testsupport::run_process(
        testsupport::RunArguments(gitea.base_url())
            .add({"--netrc", netrc.string(), "--account", gitlab.base_url() + "/acme"})
            .argv(),
        testsupport::run_options());

    // The expected address has `***` in the place of the token and is otherwise complete, so a
    // reader of the log can still tell which repository was left out.
    EXPECT_THAT(result.out, HasSubstr("Left out https://elsewhere.example/***/acme/secret.git: "))
        << result.describe();
    // Both streams are joined for one search, as the token could also have slipped into a message
    // on standard error.
    EXPECT_THAT(result.out + result.err, Not(HasSubstr(gitlab_token)));
    // The only repository was left out, so nothing is sent: mirroring it would have meant giving
    // GitLab's token to another host.
    EXPECT_THAT(gitea.migrations(), IsEmpty());
}

} // namespace

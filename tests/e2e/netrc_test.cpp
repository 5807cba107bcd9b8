// SPDX-License-Identifier: MIT
// --netrc seen from outside: the file refused before anything is sent, GitHub's token taken
// from it only without -T, and its tokens where they belong and nowhere else.

#include "tests/support/fake_gitea.hpp"
#include "tests/support/fake_github.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/request_recorder.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::FakeGitea;
using testsupport::FakeGitHub;
using testsupport::RecordedRequest;

// Runs the program as its own process against a fake GitHub and a fake Gitea, with a netrc file
// written to a temporary directory. Each test writes the file with netrc_file, passes its path
// with --netrc, and judges the run by exit code, output and the requests both servers recorded.
// The first test sets up servers of its own that must stay without a single request; the other two
// go through Servers, which registers the accounts, starts both servers and launches the program.
// What reached Gitea is then read through bodies, by clone address.
const std::string GIVEN = "https://example.com/owner/given";
// Neither token is part of the other, so the one found in a header names its source, and a search
// for one in the output cannot match the other.
const std::string TYPED_TOKEN = "ghp-typed-4kQz";
const std::string NETRC_TOKEN = "ghp-netrc-7wXe";
// The fake GitHub's clone addresses on the API's own host (127.0.0.1), as private ones must be.
const std::string API_HOST_WEB = "https://127.0.0.1";

// `text` written as a netrc file of `dir` with `mode`.
std::string netrc_file(const testsupport::TempDir& dir, const std::string& name,
                       const std::string& text,
                       std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write) {
    const std::filesystem::path path = dir.write_file(name, text);
    // Replaces whatever mode the umask left on the new file. The default is 0600; with any bit for
    // group or others the program could end with the refusal tested below instead of reading the
    // entries.
    std::filesystem::permissions(path, mode);
    return path.string();
}

// The migration body of each clone address.
std::map<std::string, nlohmann::json> bodies(const FakeGitea& gitea) {
    std::map<std::string, nlohmann::json> by_address;
    for (const RecordedRequest& request : gitea.migrations()) {
        // A second request for the same address replaces the first, so the size of the map counts
        // addresses, not requests. A body that is not JSON, or one without clone_addr, throws and
        // fails the test instead of being passed over.
        by_address[request.json.value().at("clone_addr").get<std::string>()] = request.json.value();
    }
    return by_address;
}

TEST(Netrc, a_file_that_cannot_be_taken_ends_the_run_with_one_line_and_nothing_is_sent) {
    const testsupport::TempDir dir;
    using std::filesystem::perms;
    // The text is a valid entry for the API's host, so only the mode can be the reason for
    // refusal: 6 for the owner, 4 for the group and 4 for others give the 0644 of the message.
    const std::string readable =
        netrc_file(dir, "readable", "machine 127.0.0.1 password t\n",
                   perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    const std::string broken = netrc_file(dir, "broken", "machine 127.0.0.1\npasswd t\n");
    std::filesystem::create_directory(dir.path() / "folder");
    const std::string folder = (dir.path() / "folder").string();
    const std::string missing = (dir.path() / "missing").string();
    FakeGitHub github;
    // The account and its repository exist, so a run that wrongly went on would have something to
    // ask GitHub for, besides the given address for Gitea.
    github.add_user("octo");
    github.add_repository("octo", "tool");
    github.start();
    FakeGitea gitea;
    gitea.start();
    struct Case {
        std::string path;
        // Without the "ferolan: error: " in front and the newline at the end, which the comparison
        // adds.
        std::string line;
    };
    const std::vector<Case> cases = {
        {readable, "netrc file '" + readable +
                       "' may be read or written by others (mode 0644): run chmod 600 '" +
                       readable + "'; nothing was sent"},
        {folder, "netrc file '" + folder + "' is not a regular file; nothing was sent"},
        {missing,
         "cannot read netrc file '" + missing + "': No such file or directory; nothing was sent"},
        {broken, "netrc file '" + broken +
                     "', line 2: a word that is no netrc keyword where one was expected "
                     "(machine, default, login, password, account, macdef); nothing was sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const testsupport::RunResult result =
            testsupport::run_process(testsupport::RunArguments(gitea.base_url())
                                         .api(github.base_url())
                                         .urls({GIVEN})
                                         .add({"--account", "octo", "--netrc", c.path})
                                         .argv(),
                                     testsupport::run_options(dir.path()));
        EXPECT_EQ(result.exit_code, 1) << result.describe();
        // Compared as a whole, so a second line or a summary on standard error fails the case.
        EXPECT_EQ(result.err, "ferolan: error: " + c.line + "\n");
        EXPECT_EQ(result.out, "");
    }
    // Both servers are shared by the four cases, so these totals cover every run: neither the
    // account's listing nor the given address was acted on before the file was refused.
    EXPECT_EQ(gitea.request_count(), 0U);
    EXPECT_EQ(github.request_count(), 0U);
}

// A fake GitHub whose user "me" both tokens act for, with a public and a private repository
// cloned from the API's host, and a fake Gitea.
struct Servers {
    FakeGitHub github{{.web_url = API_HOST_WEB}};
    FakeGitea gitea;
    testsupport::TempDir dir;

    // Both tokens act for the same user, so the listing is the same with either and the choice
    // shows only in the headers and bodies sent. Accounts and repositories are in place before the
    // servers start answering.
    Servers() {
        github.add_user("me");
        github.set_token(TYPED_TOKEN, "me");
        github.set_token(NETRC_TOKEN, "me");
        github.add_repository("me", "open");
        github.add_repository("me", "secret", {.is_private = true});
        github.start();
        gitea.start();
    }

    [[nodiscard]] testsupport::RunResult
    run(const std::vector<std::string>& arguments,
        const std::map<std::string, std::optional<std::string>>& env = {}) const {
        // The run works in `dir`, which is why a relative --report path is found there afterwards.
        testsupport::RunOptions options = testsupport::run_options(dir.path());
        for (const auto& [name, value] : env) {
            // Assigned rather than inserted, so a value from the case replaces one the default
            // options already hold.
            options.env[name] = value;
        }
        return testsupport::run_process(testsupport::RunArguments(gitea.base_url())
                                            .api(github.base_url())
                                            .add(arguments)
                                            .argv(),
                                        options);
    }
};

TEST(Netrc, github_s_token_is_the_typed_one_else_the_entry_of_its_host_and_given_urls_keep_theirs) {
    struct Case {
        const char* name;
        std::vector<std::string> tokens;
        std::map<std::string, std::optional<std::string>> env;
        // What GitHub's API is sent, the private repository's migration and the given one's.
        std::string github;
        // Empty when the given address must carry no token.
        std::string given;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"-T wins over the netrc entry", {"-T", TYPED_TOKEN}, {}, TYPED_TOKEN, TYPED_TOKEN},
        {"FEROLAN_GITHUB_TOKEN wins too", {}, {{"FEROLAN_GITHUB_TOKEN", TYPED_TOKEN}}, TYPED_TOKEN, TYPED_TOKEN},
        // A netrc token goes only to its own host: a given address may be on any other.
        {"without -T, the netrc entry", {}, {}, NETRC_TOKEN, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New servers for each case, so the requests checked below belong to this run alone.
        const Servers servers;
        // Three entries: one of another host, then two of the API's host. The first match has to
        // win, so sending either "glpat-other" or "ghp-second-entry" fails the header check.
        const std::string netrc =
            netrc_file(servers.dir, "netrc",
                       "machine gitlab.example password glpat-other\n"
                       "machine 127.0.0.1 login me password " +
                           NETRC_TOKEN + "\nmachine 127.0.0.1 password ghp-second-entry\n");
        std::vector<std::string> arguments = {"-u", GIVEN, "--account", "me", "--netrc", netrc};
        arguments.insert(arguments.end(), c.tokens.begin(), c.tokens.end());

        const testsupport::RunResult result = servers.run(arguments, c.env);

        EXPECT_EQ(result.exit_code, 0) << result.describe();
        // Without this, a run that never asked GitHub would pass the loop below with nothing to
        // check.
        ASSERT_GT(servers.github.request_count(), 0U);
        for (const RecordedRequest& request : servers.github.requests()) {
            EXPECT_EQ(request.header("Authorization"), "Bearer " + c.github) << request.target;
        }
        const auto sent = bodies(servers.gitea);
        // The two repositories of "me" and the given address.
        ASSERT_EQ(sent.size(), 3U) << result.describe();
        EXPECT_EQ(sent.at(API_HOST_WEB + "/me/secret.git").value("auth_token", ""), c.github);
        EXPECT_EQ(sent.at(API_HOST_WEB + "/me/secret.git").at("private"), true);
        // A public repository gets no token even though it lies on the token's own host. The
        // default "" lets a missing member and an empty one pass alike.
        EXPECT_EQ(sent.at(API_HOST_WEB + "/me/open.git").value("auth_token", ""), "");
        EXPECT_EQ(sent.at(GIVEN).value("auth_token", ""), c.given);
        for (const std::string& token : {TYPED_TOKEN, NETRC_TOKEN}) {
            EXPECT_THAT(result.out + result.err, Not(HasSubstr(token)));
        }
    }
}

TEST(Netrc, its_tokens_quoted_in_a_clone_address_or_a_reply_are_hidden_in_the_log_and_report) {
    const std::string lab_token = "glpat-lab-Rz81";
    const std::string unused_token = "cb-unused-Qm20";
    const std::string default_token = "default-Xy55";
    Servers servers;
    // Three ways to hold a token: plain, in quotes and under default. The reply quotes the second
    // without its quotation marks, so hiding it works only if the parser has removed them. No
    // address of the run is on that entry's host, yet its token must be hidden as well.
    const std::string netrc =
        netrc_file(servers.dir, "netrc",
                   "machine gitlab.example login me password " + lab_token +
                       "\nmachine codeberg.org password \"" + unused_token +
                       "\"\ndefault login anonymous password " + default_token + "\n");
    // The token stands as a path segment, so the address itself would give it away wherever it is
    // printed.
    const std::string quoting_url = "https://gitlab.example/" + lab_token + "/echo";
    servers.gitea.script("echo", {{.status = 422,
                                   .body = servers.gitea.error_body("cloning with " + lab_token +
                                                                    ", " + unused_token + " and " +
                                                                    default_token + " failed")}});
    const std::vector<std::string> arguments = {"-u",      quoting_url, "--report", "report.jsonl",
                                                "--netrc", netrc,       "--wait",   "0"};
    // A copy, so the two runs differ in nothing but --dry-run.
    std::vector<std::string> dry_arguments = arguments;
    dry_arguments.emplace_back("--dry-run");

    const testsupport::RunResult run = servers.run(arguments);
    const testsupport::RunResult dry_run = servers.run(dry_arguments);

    EXPECT_EQ(run.exit_code, 0) << run.describe();
    EXPECT_EQ(dry_run.exit_code, 0) << dry_run.describe();
    EXPECT_THAT(run.out, HasSubstr("cloning with ***, *** and *** failed"));
    EXPECT_THAT(dry_run.out, HasSubstr("https://gitlab.example/***/echo -> "));
    // Sent to Gitea as given: a given address carries no netrc token.
    ASSERT_EQ(servers.gitea.migrations().size(), 1U);
    EXPECT_EQ(bodies(servers.gitea).at(quoting_url).value("auth_token", ""), "");
    const std::string report = testsupport::read_file(servers.dir.path() / "report.jsonl");
    // Shows that the report does quote a hidden token, so the search below is not passed by a
    // report that left the text out.
    EXPECT_THAT(report, HasSubstr("***"));
    for (const std::string& text : {run.out, run.err, report, dry_run.out, dry_run.err}) {
        for (const std::string& token : {lab_token, unused_token, default_token}) {
            EXPECT_THAT(text, Not(HasSubstr(token)));
        }
    }
}

} // namespace

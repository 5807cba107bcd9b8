// SPDX-License-Identifier: MIT
// The command line and the list file, seen from outside: which requests reach the server for
// a given argument vector, and which runs end before any request with what on which stream.

#include "tests/e2e/migration_request.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/record_checks.hpp"
#include "tests/support/request_recorder.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using testsupport::FakeGitea;
using testsupport::TempDir;

// Stands for the fake server's base URL in an argument vector.
constexpr std::string_view GITEA = "@GITEA@";
const std::string E = "https://example.com/owner/";

// A request the server must have received, and its answer.
struct Seen {
    std::string clone_addr;
    std::string repo_name;
    int status;
};

struct ArgumentCase {
    std::string name;
    // List files written into the run's working directory: name, bytes.
    std::vector<std::pair<std::string, std::string>> files;
    // After "-t TOKEN"; GITEA is replaced by the server's base URL.
    std::vector<std::string> arguments;
    // Every request, in any order; requests for one repository name may get their statuses in
    // either order (the first to arrive creates it, the second gets 409).
    std::vector<Seen> requests;
    e2e::ExpectedForm form = {};
    // The most requests the server had in flight at once, when the case is about that.
    std::optional<std::size_t> max_in_flight = std::nullopt;
};

// Stands for the fake server's address without its scheme.
constexpr std::string_view GITEA_HOST = "@GITEA_HOST@";

// `arguments` with GITEA and GITEA_HOST replaced by the server's address.
std::vector<std::string> at_server(std::vector<std::string> arguments,
                                   const std::string& base_url) {
    for (std::string& argument : arguments) {
        if (const auto at = argument.find(GITEA_HOST); at != std::string::npos) {
            argument.replace(at, GITEA_HOST.size(), base_url.substr(base_url.find("://") + 3));
        }
        if (const auto at = argument.find(GITEA); at != std::string::npos) {
            argument.replace(at, GITEA.size(), base_url);
        }
    }
    return arguments;
}

// The program's argv: `arguments` at the server, and nothing before them.
std::vector<std::string> bare_command(const std::vector<std::string>& arguments,
                                      const std::string& base_url) {
    std::vector<std::string> argv = {testsupport::ferolan()};
    const std::vector<std::string> at = at_server(arguments, base_url);
    argv.insert(argv.end(), at.begin(), at.end());
    return argv;
}

// The program's argv: "-t TOKEN", then `arguments` at the server.
std::vector<std::string> command(const std::vector<std::string>& arguments,
                                 const std::string& base_url) {
    return testsupport::RunArguments::without_server(testsupport::TOKEN)
        .add(at_server(arguments, base_url))
        .argv();
}

const std::vector<ArgumentCase>& argument_cases() {
    const std::string two_entries = E + "one.git\n" + E + "two\n";
    const std::vector<Seen> one_and_two = {{E + "one.git", "one", 201}, {E + "two", "two", 201}};
    const std::vector<Seen> trimmed = {{E + "lf-a", "lf-a", 201}, {E + "lf-b", "lf-b", 201}};
    const std::vector<std::string> slow = {E + "slow-600-a", E + "slow-600-b", E + "slow-600-c",
                                           E + "slow-600-d"};
    // clang-format off
    static const std::vector<ArgumentCase> cases = {
        {"second_urls_replaces_first", {}, {"-l", "@GITEA@", "-u", E + "first", E + "second", "-u", E + "third"}, {{E + "third", "third", 201}}},
        {"url_abbreviates_urls", {}, {"-l", "@GITEA@", "--url", E + "abbrev.git"}, {{E + "abbrev.git", "abbrev", 201}}},
        {"file_joined_to_short_option", {{"list.txt", two_entries}}, {"-l", "@GITEA@", "-flist.txt"}, one_and_two},
        {"file_after_equals", {{"list.txt", two_entries}}, {"-l", "@GITEA@", "--file=list.txt"}, one_and_two},
        {"file_as_next_argument", {{"list.txt", two_entries}}, {"-l", "@GITEA@", "--file", "list.txt"}, one_and_two},
        {"file_and_urls_merge_exact_repeats", {{"list.txt", E + "mixed\n" + E + "dup.git\n"}}, {"-l", "@GITEA@", "-f", "list.txt", "-u", E + "dup.git", E + "dup", E + "extra"}, {{E + "mixed", "mixed", 201}, {E + "dup.git", "dup", 201}, {E + "dup", "dup", 409}, {E + "extra", "extra", 201}}},
        {"empty_group_and_github_token_count_as_absent", {}, {"-l", "@GITEA@", "-g", "", "--githubtoken=", "-u", E + "plain"}, {{E + "plain", "plain", 201}}},
        {"group_and_github_token_are_sent", {}, {"-l", "@GITEA@", "-g", "org", "-T", "ghp_e2e", "-u", E + "owned"}, {{E + "owned", "owned", 201}}, {.repo_owner = "org", .auth_token = "ghp_e2e"}},
        {"private_makes_every_mirror_private", {}, {"-l", "@GITEA@", "--priv", "-u", E + "hidden", E + "secret"}, {{E + "hidden", "hidden", 201}, {E + "secret", "secret", 201}}, {.private_mirror = true}},
        {"mirror_interval_goes_to_every_mirror_as_gitea_writes_it", {}, {"-l", "@GITEA@", "--mirror-interval", "1h30m", "-u", E + "often", E + "also"}, {{E + "often", "often", 201}, {E + "also", "also", 201}}, {.mirror_interval = "1h30m0s"}},
        {"mirror_interval_in_minutes", {}, {"-l", "@GITEA@", "--mirror-interval=30m", "-u", E + "minutes"}, {{E + "minutes", "minutes", 201}}, {.mirror_interval = "30m0s"}},
        {"mirror_interval_0_turns_scheduled_syncing_off", {}, {"-l", "@GITEA@", "--mirror-interval", "0", "-u", E + "manual"}, {{E + "manual", "manual", 201}}, {.mirror_interval = "0s"}},
        {"giturl_loses_its_trailing_slashes", {}, {"-l", "@GITEA@//", "-u", E + "slashed"}, {{E + "slashed", "slashed", 201}}},
        {"blank_lines_in_file_make_one_empty_entry", {{"list.txt", E + "before\n\n \t\n" + E + "after\n"}}, {"-l", "@GITEA@", "-f", "list.txt"}, {{E + "before", "before", 201}, {"", "", 422}, {E + "after", "after", 201}}},
        {"lf_file_entries_are_trimmed", {{"list.txt", " \t" + E + "lf-a\t \n" + E + "lf-b  \n"}}, {"-l", "@GITEA@", "-f", "list.txt"}, trimmed},
        {"crlf_file_gives_the_lf_entries", {{"list.txt", " \t" + E + "lf-a\t \r\n" + E + "lf-b  \r\n"}}, {"-l", "@GITEA@", "-f", "list.txt"}, trimmed},
        {"cr_file_gives_the_lf_entries", {{"list.txt", E + "lf-a\r" + E + "lf-b"}}, {"-l", "@GITEA@", "-f", "list.txt"}, trimmed},
        {"urls_are_taken_as_typed", {}, {"-l", "@GITEA@", "-u", " " + E + "typed\t"}, {{" " + E + "typed\t", "typed\t", 422}}},
        {"byte_order_mark_stays_at_the_head_of_the_first_entry", {{"list.txt", "\xEF\xBB\xBF" + E + "bom\n" + E + "second\n"}}, {"-l", "@GITEA@", "-f", "list.txt"}, {{"\xEF\xBB\xBF" + E + "bom", "bom", 422}, {E + "second", "second", 201}}},
        {"jobs_bounds_requests_in_flight", {}, {"-l", "@GITEA@", "-j", "2", "-u", slow[0], slow[1], slow[2], slow[3]}, {{slow[0], "slow-600-a", 201}, {slow[1], "slow-600-b", 201}, {slow[2], "slow-600-c", 201}, {slow[3], "slow-600-d", 201}}, {}, 2},
    };
    // clang-format on
    return cases;
}

// What the server saw, as sorted (clone_addr, repo_name) and (repo_name, status) lists.
template <typename Requests>
std::pair<std::vector<std::pair<std::string, std::string>>,
          std::vector<std::pair<std::string, int>>>
summary(const Requests& requests) {
    std::vector<std::pair<std::string, std::string>> addresses;
    std::vector<std::pair<std::string, int>> statuses;
    for (const auto& r : requests) {
        addresses.emplace_back(r.clone_addr, r.repo_name);
        statuses.emplace_back(r.repo_name, r.status);
    }
    std::sort(addresses.begin(), addresses.end());
    std::sort(statuses.begin(), statuses.end());
    return {addresses, statuses};
}

// One case in flight: its directory, its server and the program talking to it.
struct CaseRun {
    const ArgumentCase* c;
    std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
    std::unique_ptr<FakeGitea> server = nullptr;
    std::optional<testsupport::RunningProcess> process = std::nullopt;
};

TEST(CommandLine, sends_the_requests_each_argument_vector_asks_for) {
    // All cases run at once, each with its own server.
    std::vector<CaseRun> runs;
    for (const ArgumentCase& c : argument_cases()) {
        CaseRun run{&c};
        testsupport::FakeGiteaOptions options;
        options.worker_threads = 8;
        run.server = std::make_unique<FakeGitea>(options);
        run.server->start();
        for (const auto& [name, bytes] : c.files) {
            run.dir->write_file(name, bytes);
        }
        run.process.emplace(testsupport::start_process(command(c.arguments, run.server->base_url()),
                                                       testsupport::run_options(run.dir->path())));
        runs.push_back(std::move(run));
    }

    for (CaseRun& run : runs) {
        const ArgumentCase& c = *run.c;
        SCOPED_TRACE(c.name);
        const testsupport::RunResult result = run.process->wait();
        EXPECT_EQ(result.exit_code, 0) << result.describe();
        testsupport::expect_only_summary(result);
        EXPECT_EQ(testsupport::outcome_records(result).size(), c.requests.size()) << result.out;

        const auto requests = run.server->migrations();
        for (const auto& request : requests) {
            e2e::expect_migration_request(request, c.form);
        }
        std::vector<Seen> seen;
        for (const auto& request : requests) {
            const auto member = [&](const char* name) {
                return request.json ? request.json->value(name, "<none>") : "<no JSON>";
            };
            seen.push_back({member("clone_addr"), member("repo_name"), request.status});
        }
        EXPECT_EQ(summary(seen), summary(c.requests));
        if (c.max_in_flight) {
            EXPECT_EQ(run.server->max_in_flight(), *c.max_in_flight);
        }
    }
}

// The first line of the help and of every usage error, and the last line of the help. The
// whole texts are checked in the argument parser's tests; these show which one was printed.
const std::string USAGE_LINE =
    "usage: ferolan [-h] [-g GROUP] (-u URLS [URLS ...] | -f FILE) -t TOKEN [-T GitHubTOKEN]\n";
const std::string HELP_END =
    "\n\nthe developer is not responsible for the operation of the script :)\n";

// A run that ends before any worker starts, with what it must print.
struct EarlyExitCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> arguments; // GITEA as above; no token is added
    int status;
    // Standard output: the help, the version, one INFO record with this message, or nothing.
    enum class Out { Help, Version, Info, Nothing } out;
    std::string info = {};
    // Standard error: nothing, the usage with this error line after it, or one line that
    // starts with this and gives a reason.
    enum class Err { Nothing, Usage, Line } err = Err::Nothing;
    std::string error = {};
};

const std::vector<EarlyExitCase>& early_exit_cases() {
    using Out = EarlyExitCase::Out;
    using Err = EarlyExitCase::Err;
    const std::string u = E + "never";
    // clang-format off
    static const std::vector<EarlyExitCase> cases = {
        {"help_needs_no_token", {}, {"-l", "@GITEA@", "-u", u, "-h"}, 0, Out::Help},
        {"version_needs_no_token", {}, {"-l", "@GITEA@", "-u", u, "-V"}, 0, Out::Version},
        {"version_by_a_prefix", {}, {"-t", "x", "--vers", "--bogus"}, 0, Out::Version},
        {"token_is_required", {}, {"-l", "@GITEA@", "-u", u}, 2, Out::Nothing, {}, Err::Usage, "ferolan: error: the following arguments are required: -t/--token"},
        {"unknown_option", {}, {"-t", "x", "-l", "@GITEA@", "-u", u, "--bogus"}, 2, Out::Nothing, {}, Err::Usage, "ferolan: error: unrecognized arguments: --bogus"},
        {"ambiguous_abbreviation", {}, {"-t", "x", "-l", "@GITEA@", "-u", u, "--g", "org"}, 2, Out::Nothing, {}, Err::Usage, "ferolan: error: ambiguous option: --g could match --group, --githubtoken, --giturl"},
        {"stray_positional_argument", {}, {"stray", "-t", "x", "-l", "@GITEA@", "-u", u}, 2, Out::Nothing, {}, Err::Usage, "ferolan: error: unrecognized arguments: stray"},
        {"zero_jobs", {}, {"-t", "x", "-l", "@GITEA@", "-u", u, "-j", "0"}, 2, Out::Nothing, {}, Err::Usage, "ferolan: error: argument -j/--jobs: invalid positive integer value: '0'"},
        {"negative_jobs", {}, {"-t", "x", "-l", "@GITEA@", "-u", u, "-j", "-1"}, 2, Out::Nothing, {}, Err::Usage, "ferolan: error: argument -j/--jobs: invalid positive integer value: '-1'"},
        // The token must never go over a scheme libcurl guessed, nor a line break into the
        // request's headers; the values are never echoed.
        {"server_without_scheme", {}, {"-t", "x", "-l", "@GITEA_HOST@", "-u", u}, 2, Out::Nothing, {}, Err::Usage, "ferolan: error: argument -l/--giturl: the server address must start with http:// or https://"},
        {"server_with_a_query", {}, {"-t", "x", "-l", "@GITEA@?a=b", "-u", u}, 2, Out::Nothing, {}, Err::Usage, "ferolan: error: argument -l/--giturl: the server address must not hold a query (?) or a fragment (#)"},
        {"dry_run_is_no_address", {}, {"-t", "x", "-l", "@GITEA@", "-u", "--dry-run"}, 2, Out::Nothing, {}, Err::Usage, "ferolan: error: argument -u/--urls: expected at least one argument"},
        {"token_with_a_header_of_its_own", {}, {"-t", "tok\r\nX-Evil: 1", "-l", "@GITEA@", "-u", u}, 2, Out::Nothing, {}, Err::Usage, "ferolan: error: argument -t/--token: the token holds a carriage return"},
        {"token_from_a_windows_file", {}, {"-t", "tok\r", "-l", "@GITEA@", "-u", u}, 2, Out::Nothing, {}, Err::Usage, "ferolan: error: argument -t/--token: the token ends in a carriage return"},
        {"github_token_with_a_line_feed", {}, {"-t", "x", "-T", "gh\n", "-l", "@GITEA@", "-u", u}, 2, Out::Nothing, {}, Err::Usage, "ferolan: error: argument -T/--githubtoken: the GitHub token ends in a line feed"},
        {"group_with_a_control_character", {}, {"-t", "x", "-g", "o\x1brg", "-l", "@GITEA@", "-u", u}, 2, Out::Nothing, {}, Err::Usage, "ferolan: error: argument -g/--group: the group holds a control character"},
        {"only_a_token", {}, {"-t", "x", "-l", "@GITEA@"}, 1, Out::Info, "You must provide at least one github url for mirror"},
        {"empty_list_file", {{"empty.txt", ""}}, {"-t", "x", "-l", "@GITEA@", "--file", "empty.txt"}, 1, Out::Info, "You must provide at least one github url for mirror"},
        {"missing_list_file", {}, {"-t", "x", "-l", "@GITEA@", "-f", "missing.txt", "-u", u}, 1, Out::Nothing, {}, Err::Line, "ferolan: error: cannot read list file 'missing.txt': "},
        {"list_file_not_in_the_locales_character_set", {{"bad.txt", E + "caf\xE9\n"}}, {"-t", "x", "-l", "@GITEA@", "-f", "bad.txt", "-u", u}, 1, Out::Nothing, {}, Err::Line, "ferolan: error: cannot read list file 'bad.txt': "},
    };
    // clang-format on
    return cases;
}

TEST(CommandLine, ends_before_any_request_with_help_usage_errors_and_empty_lists) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    for (const EarlyExitCase& c : early_exit_cases()) {
        SCOPED_TRACE(c.name);
        for (const auto& [name, bytes] : c.files) {
            dir.write_file(name, bytes);
        }
        const testsupport::RunResult result = testsupport::run_process(
            bare_command(c.arguments, server.base_url()), testsupport::run_options(dir.path()));

        EXPECT_EQ(result.exit_code, c.status) << result.describe();
        switch (c.out) {
        case EarlyExitCase::Out::Help:
            EXPECT_TRUE(result.out.starts_with(USAGE_LINE)) << result.out;
            EXPECT_TRUE(result.out.ends_with(HELP_END)) << result.out;
            EXPECT_EQ(result.out.find(USAGE_LINE, 1), std::string::npos) << "help printed twice";
            break;
        case EarlyExitCase::Out::Version:
            EXPECT_TRUE(result.out.starts_with("ferolan ")) << result.out;
            EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
            EXPECT_GT(result.out.size(), std::string("ferolan \n").size()) << result.out;
            break;
        case EarlyExitCase::Out::Info: {
            const testsupport::ParsedLog log = testsupport::parse_log(result.out);
            EXPECT_EQ(log.records, (std::vector<testsupport::LogRecord>{{"INFO", c.info}}))
                << result.out;
            EXPECT_EQ(log.rest, "");
            break;
        }
        case EarlyExitCase::Out::Nothing:
            EXPECT_EQ(result.out, "");
            break;
        }
        switch (c.err) {
        case EarlyExitCase::Err::Nothing:
            EXPECT_EQ(result.err, "");
            break;
        case EarlyExitCase::Err::Usage:
            EXPECT_TRUE(result.err.starts_with(USAGE_LINE)) << result.err;
            EXPECT_TRUE(result.err.ends_with("-\n" + c.error + "\n")) << result.err;
            EXPECT_EQ(result.err.find(USAGE_LINE, 1), std::string::npos) << result.err;
            break;
        case EarlyExitCase::Err::Line:
            EXPECT_TRUE(result.err.starts_with(c.error)) << result.err;
            EXPECT_GT(result.err.size(), c.error.size() + 1) << "no reason given";
            EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
            break;
        }
    }
    EXPECT_EQ(server.request_count(), 0U);
}

TEST(CommandLine, takes_the_tokens_from_the_environment_when_the_command_line_gives_none) {
    struct Case {
        std::string name;
        std::map<std::string, std::optional<std::string>> env;
        std::vector<std::string> arguments;
        // The Authorization header the server saw, and the body's auth_token.
        std::string authorization;
        std::optional<std::string> auth_token;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"gitea_token", {{"GITEA_TOKEN", "from-env"}}, {}, "token from-env", std::nullopt},
        {"command_line_wins", {{"GITEA_TOKEN", "from-env"}}, {"-t", "typed"}, "token typed", std::nullopt},
        {"own_github_token_variable", {{"GITEA_TOKEN", "g"}, {"FEROLAN_GITHUB_TOKEN", "gh-env"}}, {}, "token g", "gh-env"},
        {"typed_github_token_wins", {{"GITEA_TOKEN", "g"}, {"FEROLAN_GITHUB_TOKEN", "gh-env"}}, {"-T", "gh-typed"}, "token g", "gh-typed"},
        // Set in every CI job for the job's own use: Gitea would keep it in the mirror.
        {"ci_github_token_is_not_taken", {{"GITEA_TOKEN", "g"}, {"GITHUB_TOKEN", "gh-ci"}}, {}, "token g", std::nullopt},
    };
    // clang-format on
    // All at once, each with its own server.
    std::vector<std::unique_ptr<FakeGitea>> servers;
    std::vector<testsupport::RunningProcess> runs;
    for (const Case& c : cases) {
        servers.push_back(std::make_unique<FakeGitea>());
        servers.back()->start();
        std::vector<std::string> argv = {testsupport::ferolan(), "-l", servers.back()->base_url()};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        argv.insert(argv.end(), {"-u", E + "from-env"});
        testsupport::RunOptions options = testsupport::run_options();
        for (const auto& [name, value] : c.env) {
            options.env[name] = value;
        }
        runs.push_back(testsupport::start_process(argv, options));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const testsupport::RunResult result = runs[i].wait();
        EXPECT_EQ(result.exit_code, 0) << result.describe();
        ASSERT_EQ(servers[i]->migration_count(), 1U);
        const testsupport::RecordedRequest request = servers[i]->migrations().front();
        EXPECT_EQ(request.header("Authorization"), c.authorization);
        ASSERT_TRUE(request.json);
        if (c.auth_token) {
            EXPECT_EQ(request.json->value("auth_token", "<none>"), *c.auth_token);
        } else {
            EXPECT_FALSE(request.json->contains("auth_token")) << request.body;
        }
    }
    // An empty GITEA_TOKEN counts as none.
    testsupport::RunOptions empty = testsupport::run_options();
    empty.env["GITEA_TOKEN"] = "";
    const testsupport::RunResult result =
        testsupport::run_process({testsupport::ferolan(), "-u", E + "x"}, empty);
    EXPECT_EQ(result.exit_code, 2) << result.describe();
    EXPECT_TRUE(
        result.err.ends_with("ferolan: error: the following arguments are required: -t/--token\n"))
        << result.err;
}

TEST(CommandLine, a_dry_run_shows_the_mirrors_and_what_gitea_would_refuse_and_sends_nothing) {
    const TempDir dir;
    dir.write_file("list.txt", E + "a.git\n" + "https://other.example.com/x/A\n" + E + "\n");
    FakeGitea server;
    server.start();

    const testsupport::RunResult result =
        testsupport::run_process(testsupport::RunArguments(server.base_url())
                                     .add({"-g", "org", "--dry-run"})
                                     .list_file("list.txt")
                                     .urls({E + "x.GIT", "https://me:pw@example.com/o/ok"})
                                     .argv(),
                                 testsupport::run_options(dir.path()));

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    const std::vector<std::string> plan = testsupport::split_lines(result.out);
    const std::vector<std::string> shown = {
        E + "a.git -> org/a, public, every ",
        "https://other.example.com/x/A -> org/A, public, every ", E + " -> org/, public, every ",
        E + "x.GIT -> org/x.GIT, public, every ",
        "https://me:***@example.com/o/ok -> org/ok, public, every "};
    // The server holds nothing, so what each name would become follows the interval.
    const std::vector<std::string> found = {
        "h: would be created", "h: name taken by the mirror of " + E + "a.git",
        "h: would be refused", "h: would be refused", "h: would be created"};
    ASSERT_EQ(plan.size(), shown.size()) << result.out;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        EXPECT_TRUE(plan[i].starts_with(shown[i])) << plan[i];
        const int hours = std::stoi(plan[i].substr(shown[i].size()));
        EXPECT_GE(hours, 120) << plan[i];
        EXPECT_LE(hours, 580) << plan[i];
        EXPECT_TRUE(plan[i].ends_with(found[i])) << plan[i];
    }
    EXPECT_EQ(testsupport::split_lines(result.err),
              (std::vector<std::string>{"ferolan: warning: " + E +
                                            "a.git and https://other.example.com/x/A give the "
                                            "same name 'A': only the first can be created",
                                        "ferolan: warning: Gitea will refuse the name '' of " + E +
                                            ": the name is empty",
                                        "ferolan: warning: Gitea will refuse the name 'x.GIT' of " +
                                            E + "x.GIT: names ending in .git are not allowed"}));
    EXPECT_EQ(result.out.find("pw@"), std::string::npos);
    // The check of the token and the group, then only the names Gitea would take.
    EXPECT_EQ(server.request_count(), 5U);
    EXPECT_EQ(testsupport::requests_other_than_get(server.requests()), std::vector<std::string>{});
}

} // namespace

// SPDX-License-Identifier: MIT
#include "core/argument_parser.hpp"
#include "tests/support/temp_dir.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

// What every usage error and the help start with, as the user reads it.
const std::string USAGE =
    "usage: ferolan [-h] [-g GROUP] (-u URLS [URLS ...] | -f FILE) -t TOKEN [-T GitHubTOKEN]\n"
    "--------------------------------------------------\n"
    "\n"
    "ferolan -u \"https://example.com/owner/project.git\" -g \"GitHub\" -t \"gitea_token\"\n"
    "\n"
    "ferolan -u \"https://example.com/owner/project.git\" "
    "\"https://example.com/owner/other.git\" -t \"gitea_token\"\n"
    "\n"
    "ferolan -f ferolans.txt -g \"Public\" -t \"gitea_token\"\n"
    "\n"
    "ferolan -f ferolans.txt -u \"https://example.com/owner/project.git\" -t \"gitea_token\"\n"
    "\n"
    "ferolan --giturl \"https://gitea.example.com\" -t \"gitea_token\" -u "
    "\"https://example.com/owner/private.git\" -g \"Personal\" -T \"github_token\"\n"
    "\n"
    "--------------------------------------------------\n";

const std::string HELP =
    USAGE + "\n"
            "Script to add mirror repo into gitea\n"
            "\n"
            "options:\n"
            "  -h, --help            show this help message and exit\n"
            "  -g GROUP, --group GROUP\n"
            "                        Add repository to GROUP name. It also named Organisation\n"
            "  -u URLS [URLS ...], --urls URLS [URLS ...]\n"
            "                        Provide url or urls to mirror with it in format:\n"
            "                        https://example.com/owner/project.git. You can provide\n"
            "                        multiple urls separated by space. Names will generate\n"
            "                        automatically from links\n"
            "  -f FILE, --file FILE  Add file with urls. Each url on new line. Can be\n"
            "                        combined with --url option. Names will generate\n"
            "                        automatically from links\n"
            "  -t TOKEN, --token TOKEN\n"
            "                        Access token to gitea API. More information:\n"
            "                        https://docs.gitea.com/development/api-usage#authentication\n"
            "  -T GITHUBTOKEN, --githubtoken GITHUBTOKEN\n"
            "                        Please provide github token to get access to private\n"
            "                        repositories\n"
            "  -l GITURL, --giturl GITURL\n"
            "                        Provide git url where you want store your repositories.\n"
            "                        Default link https://localhost\n"
            "  -j JOBS, --jobs JOBS  How many migration requests may run at the same time.\n"
            "                        Default 10. auto: as many as the server's replies show\n"
            "                        it takes, up to 64 (auto:N: up to N)\n"
            "  --report REPORT       Write what became of each url to REPORT, one JSON object\n"
            "                        per line\n"
            "  --continue REPORT     Go on from REPORT, the file that --report wrote in an\n"
            "                        earlier run of the same sources for the same server (-l)\n"
            "                        and owner (-g): send again only the entries it does not\n"
            "                        show done, looking up first those that may be there.\n"
            "                        REPORT may be the --report file of this run\n"
            "  --private             Create every mirror of the run as a private repository\n"
            "  --dry-run             Show the mirrors that would be requested and what Gitea\n"
            "                        would refuse, and send nothing\n"
            "  --skip-existing       Look each name up on Gitea first and send only those it\n"
            "                        does not hold; the others end as already mirrored, name\n"
            "                        taken or being migrated\n"
            "  --wait SECONDS        One number of seconds that bounds two waits: how long to\n"
            "                        go on asking Gitea whether a migration was created when\n"
            "                        its request got no usable reply (a time-out, a cut\n"
            "                        connection, a proxy's 502, 503 or 504), 0 asking\n"
            "                        nothing; and how long a server that cannot be reached is\n"
            "                        tried again, at most 30 seconds. Default 180\n"
            "  --check               End with status 3 when an entry did not end created,\n"
            "                        already existing or already mirrored\n"
            "  -q, --quiet           Write no progress, no record of an entry that was\n"
            "                        already there, and no summary when every entry ended\n"
            "                        done\n"
            "  --mirror-interval DURATION\n"
            "                        How often Gitea syncs each mirror, as a Go duration such\n"
            "                        as 8h, 30m or 1h30m: at least 10m, or 0 for no scheduled\n"
            "                        sync. Default: drawn from 120h to 580h for each mirror\n"
            "  --sync                Ask Gitea to sync every mirror the run finds already\n"
            "                        mirrored; with --mirror-interval, also set its interval\n"
            "  --keep-leftovers      Leave in place every empty repository that a failed\n"
            "                        migration left on Gitea, this run's own included; they\n"
            "                        end as left by a failed migration\n"
            "  --leftover-age DURATION\n"
            "                        How old, by the Gitea server's clock, an empty\n"
            "                        repository of an unfinished migration must be to count\n"
            "                        as left by a failed one, which ferolan removes and sends\n"
            "                        again, as a Go duration such as 6h or 90m: at least 10m.\n"
            "                        Default 6h\n"
            "  --account NAME [NAME ...]\n"
            "                        Also mirror every repository of these GitHub users or\n"
            "                        organisations (with -T, the private ones the token can\n"
            "                        read as well), or of these accounts given by their\n"
            "                        address on GitLab, Gitea or Forgejo\n"
            "                        (https://gitlab.com/GROUP/SUBGROUP, https://HOST/NAME)\n"
            "  --starred NAME [NAME ...]\n"
            "                        Also mirror the repositories these GitHub users starred,\n"
            "                        or these users given by their address on another forge\n"
            "                        (https://HOST/NAME)\n"
            "  --skip-forks          Leave out the forks found with --account or --starred\n"
            "  --skip-archived       Leave out the archived repositories found\n"
            "  --include GLOB        Keep only the repositories found whose name matches GLOB\n"
            "                        (shell-style, any case); may be given several times\n"
            "  --exclude GLOB        Leave out the repositories found whose name matches\n"
            "                        GLOB; may be given several times\n"
            "  --create-owners       Create each owner that -g names (one per account where\n"
            "                        it holds {owner}) and Gitea lacks, as an organisation,\n"
            "                        before sending: private unless every repository it is to\n"
            "                        hold is public\n"
            "  --api URL             Base address of the GitHub REST API. Default\n"
            "                        https://api.github.com; GitHub Enterprise Server:\n"
            "                        https://HOST/api/v3\n"
            "  --netrc FILE          Take the token of each host repositories are listed or\n"
            "                        cloned from out of FILE, a netrc file (machine HOST\n"
            "                        password TOKEN) that only its owner may read; -T and\n"
            "                        FEROLAN_GITHUB_TOKEN win for GitHub\n"
            "  -V, --version         show program's version number and exit\n"
            "\n"
            "environment:\n"
            "  GITEA_TOKEN           The Gitea token, when -t is not given\n"
            "  FEROLAN_GITHUB_TOKEN  The GitHub token, when -T is not given\n"
            "  NO_COLOR              Set and not empty: the log is written without colours\n"
            "\n"
            "exit status:\n"
            "  0                     The run completed (with --check: every entry ended\n"
            "                        done), or -h, -V\n"
            "  1                     The run did not go through (nothing or only part was\n"
            "                        sent), or the log or report could not be written: one\n"
            "                        \"ferolan: error:\" line says why\n"
            "  2                     The command line is wrong\n"
            "  3                     With --check: the run completed, and the summary lists\n"
            "                        the entries that did not end done\n"
            "  128+N                 Stopped by signal N: 130 after Ctrl-C, 143 after\n"
            "                        SIGTERM, 129 after SIGHUP\n"
            "\n"
            "Every option, the report, the nightly job and more: man ferolan\n"
            "\n"
            "the developer is not responsible for the operation of the script :)\n";

core::Options parse_ok(const Strings& arguments) {
    const auto result = core::create_parser().parse(arguments);
    if (!result) {
        ADD_FAILURE() << "parse failed: " << result.error().err;
        return {};
    }
    return result.value();
}

core::ParserExit parse_exit(const Strings& arguments) {
    const auto result = core::create_parser().parse(arguments);
    if (!result) {
        return result.error();
    }
    ADD_FAILURE() << "parse did not end the run";
    return {};
}

TEST(ArgumentParser, accepts_every_way_of_writing_values) {
    struct Case {
        Strings arguments;
        std::optional<std::string> group;
        std::optional<Strings> urls;
        std::optional<std::string> file;
        std::string token;
        std::optional<std::string> githubtoken;
        std::string giturl;
        std::size_t jobs;
    };
    const std::string d{core::GIT_URL};
    const std::vector<Case> cases = {
        {{"-t", "T"}, {}, {}, {}, "T", {}, d, 10},
        {{"-tT", "-gG", "-fF", "-TX", "-lhttp://L", "-j3"}, "G", {}, "F", "T", "X", "http://L", 3},
        {{"--token=T", "--group=G", "--file=F", "--githubtoken=X", "--giturl=HTTPS://L/",
          "--jobs=7"},
         "G",
         {},
         "F",
         "T",
         "X",
         "HTTPS://L",
         7},
        {{"--tok", "T", "--gr", "G", "--fi", "F", "--gith", "X", "--giturl", "https://L", "--j",
          "2"},
         "G",
         {},
         "F",
         "T",
         "X",
         "https://L",
         2},
        {{"--url", "a", "b", "-t", "T"}, {}, Strings{"a", "b"}, {}, "T", {}, d, 10},
        {{"-u", "a", "-u", "b", "c", "-t", "T"}, {}, Strings{"b", "c"}, {}, "T", {}, d, 10},
        {{"-t", "T1", "-t", "T2", "-g", "A", "--group", "B"}, "B", {}, {}, "T2", {}, d, 10},
        {{"-t", "T", "-g", "", "-T", ""}, {}, {}, {}, "T", {}, d, 10},
        {{"-t", "T", "--group=", "--file="}, {}, {}, "", "T", {}, d, 10},
        {{"-t", "T", "-u", " a ", ""}, {}, Strings{" a ", ""}, {}, "T", {}, d, 10},
        {{"-t", "", "-g=G"}, "G", {}, {}, "", {}, d, 10},
        {{"-t", "tok en", "-u", "-"}, {}, Strings{"-"}, {}, "tok en", {}, d, 10},
        // Any positive whole number, however large: more jobs than entries is no error.
        {{"-t", "T", "-j", "4294967295"}, {}, {}, {}, "T", {}, d, 4294967295U},
        {{"-t", "T", "-j", "99999999999999999999999"}, {}, {}, {}, "T", {}, d, SIZE_MAX},
        {{"-t", "T", "-j", "007"}, {}, {}, {}, "T", {}, d, 7},
        // A lone empty word, as an unset variable in a script gives, leaves nothing to tell.
        {{"-t", "T", ""}, {}, {}, {}, "T", {}, d, 10},
    };
    for (const Case& c : cases) {
        const core::Options options = parse_ok(c.arguments);
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(options.group, c.group);
        EXPECT_EQ(options.urls, c.urls);
        EXPECT_EQ(options.file, c.file);
        EXPECT_EQ(options.token, c.token);
        EXPECT_EQ(options.githubtoken, c.githubtoken);
        EXPECT_EQ(options.giturl, c.giturl);
        EXPECT_EQ(options.jobs, c.jobs);
    }
}

TEST(ArgumentParser, takes_jobs_auto_with_its_ceiling) {
    struct Case {
        Strings arguments;
        std::size_t jobs;
        bool automatic;
    };
    for (const Case& c :
         {Case{{"-t", "T", "-j", "auto"}, core::DEFAULT_JOBS_CEILING, true},
          Case{{"-t", "T", "--jobs=auto:200"}, 200, true}, Case{{"-t", "T", "-jauto:1"}, 1, true},
          Case{{"-t", "T", "-j", "auto", "-j", "5"}, 5, false},
          Case{{"-t", "T"}, core::DEFAULT_JOBS, false}}) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const core::Options options = parse_ok(c.arguments);
        EXPECT_EQ(options.jobs, c.jobs);
        EXPECT_EQ(options.auto_jobs, c.automatic);
    }
}

TEST(ArgumentParser, takes_the_private_and_dry_run_switches) {
    const core::Options neither = parse_ok({"-t", "T"});
    EXPECT_FALSE(neither.private_mirrors);
    EXPECT_FALSE(neither.dry_run);
    const core::Options both = parse_ok({"-t", "T", "--priv", "--dry"});
    EXPECT_TRUE(both.private_mirrors);
    EXPECT_TRUE(both.dry_run);
    EXPECT_EQ(parse_exit({"-t", "T", "--private=yes"}).status, 2);
}

TEST(ArgumentParser, takes_sync_by_its_name_or_its_shortest_unique_prefix) {
    EXPECT_FALSE(parse_ok({"-t", "T"}).sync);
    for (const char* given : {"--sync", "--syn", "--sy"}) {
        SCOPED_TRACE(given);
        const core::Options options = parse_ok({"-t", "T", given});
        EXPECT_TRUE(options.sync);
        EXPECT_FALSE(options.skip_existing);
    }
    // The shortest prefix that named another option before still does.
    EXPECT_FALSE(parse_ok({"-t", "T", "--st", "bob"}).discovery.starred.empty());
    EXPECT_EQ(parse_exit({"-t", "T", "--sync=yes"}).status, 2);
}

TEST(ArgumentParser, takes_skip_existing_and_the_seconds_to_wait) {
    const core::Options defaults = parse_ok({"-t", "T"});
    EXPECT_FALSE(defaults.skip_existing);
    EXPECT_EQ(defaults.wait, core::DEFAULT_WAIT);
    const core::Options given = parse_ok({"-t", "T", "--skip-e", "--wait=0"});
    EXPECT_TRUE(given.skip_existing);
    EXPECT_EQ(given.wait, std::chrono::seconds(0));
    // Beyond a day is as good as a day, however many digits it takes.
    EXPECT_EQ(parse_ok({"-t", "T", "--wa", "99999999999999999999999"}).wait,
              std::chrono::hours(24));
    EXPECT_EQ(parse_ok({"-t", "T", "--wait", "86401"}).wait, std::chrono::hours(24));
    for (const char* wrong : {"-1", "1.5", "x", ""}) {
        SCOPED_TRACE(wrong);
        const core::ParserExit exit = parse_exit({"-t", "T", "--wait", wrong});
        EXPECT_EQ(exit.status, 2);
        EXPECT_THAT(exit.err,
                    ::testing::HasSubstr(fmt::format(
                        "argument --wait: invalid non-negative integer value: '{}'", wrong)));
    }
}

TEST(ArgumentParser, takes_check_and_quiet) {
    struct Case {
        Strings arguments;
        bool check;
        bool quiet;
    };
    const std::vector<Case> cases = {
        {.arguments = {"-t", "T"}, .check = false, .quiet = false},
        {.arguments = {"-t", "T", "--check"}, .check = true, .quiet = false},
        {.arguments = {"-t", "T", "--q"}, .check = false, .quiet = true},
        // Clustered with another flag, as short flags may be.
        {.arguments = {"-qt", "T", "--ch"}, .check = true, .quiet = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const core::Options options = parse_ok(c.arguments);
        EXPECT_EQ(options.check, c.check);
        EXPECT_EQ(options.quiet, c.quiet);
    }
    EXPECT_EQ(parse_exit({"-t", "T", "--check=yes"}).status, 2);
}

TEST(ArgumentParser, takes_a_mirror_interval_gitea_accepts) {
    EXPECT_EQ(parse_ok({"-t", "T"}).mirror_interval, std::nullopt) << "each mirror draws its own";
    struct Case {
        const char* value;
        std::optional<std::chrono::seconds> interval;
        const char* error = "";
    };
    using std::chrono::hours;
    using std::chrono::minutes;
    using std::chrono::seconds;
    const char* const invalid = "(whole hours, minutes and seconds such as 8h, 30m or 1h30m, "
                                "or 0)";
    const std::vector<Case> cases = {
        {.value = "8h", .interval = hours(8)},
        {.value = "30m", .interval = minutes(30)},
        {.value = "10m", .interval = minutes(10)},
        {.value = "1h30m", .interval = minutes(90)},
        {.value = "2h45m10s", .interval = hours(2) + minutes(45) + seconds(10)},
        {.value = "600s", .interval = minutes(10)},
        {.value = "30m1h", .interval = minutes(90)},
        {.value = "0", .interval = seconds(0)},
        {.value = "0h", .interval = seconds(0)},
        {.value = "2562047h", .interval = hours(2562047)},
        {.value = "9m59s", .interval = {}, .error = "'9m59s' is below Gitea's minimum of 10m"},
        {.value = "90s", .interval = {}, .error = "'90s' is below Gitea's minimum of 10m"},
        {.value = "8", .interval = {}, .error = invalid},
        {.value = "1.5h", .interval = {}, .error = invalid},
        {.value = "600000ms", .interval = {}, .error = invalid},
        {.value = "1d", .interval = {}, .error = invalid},
        {.value = "-8h", .interval = {}, .error = invalid},
        {.value = "8H", .interval = {}, .error = invalid},
        {.value = "h", .interval = {}, .error = invalid},
        {.value = "8h ", .interval = {}, .error = invalid},
        {.value = "", .interval = {}, .error = "invalid duration: ''"},
        {.value = "2562048h", .interval = {}, .error = "duration out of range: '2562048h'"},
        {.value = "99999999999999999999s", .interval = {}, .error = "duration out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Joined, so that "-8h" is taken as a value, not an option.
        const Strings args = {"-t", "T", std::string("--mirror-interval=") + c.value};
        if (c.interval) {
            EXPECT_EQ(parse_ok(args).mirror_interval, c.interval);
            continue;
        }
        const core::ParserExit exit = parse_exit(args);
        EXPECT_EQ(exit.status, 2);
        EXPECT_THAT(exit.err, ::testing::HasSubstr("argument --mirror-interval: "));
        EXPECT_THAT(exit.err, ::testing::HasSubstr(c.error));
    }
    EXPECT_EQ(parse_ok({"-t", "T", "--mi=45m"}).mirror_interval, std::chrono::minutes(45));
}

TEST(ArgumentParser, takes_what_to_do_with_the_leftovers_of_failed_migrations) {
    using std::chrono::hours;
    using std::chrono::minutes;
    const core::Options defaults = parse_ok({"-t", "T"});
    EXPECT_FALSE(defaults.keep_leftovers);
    EXPECT_EQ(defaults.leftover_age, hours(6));
    const core::Options given = parse_ok({"-t", "T", "--keep-leftovers", "--leftover-age", "90m"});
    EXPECT_TRUE(given.keep_leftovers);
    EXPECT_EQ(given.leftover_age, minutes(90));
    // Unique prefixes, as for every option; no abbreviation that named one option before names two.
    EXPECT_TRUE(parse_ok({"-t", "T", "--k"}).keep_leftovers);
    EXPECT_EQ(parse_ok({"-t", "T", "--l=10m"}).leftover_age, minutes(10));
    for (const char* refused : {"9m59s", "0", "6", "-6h"}) {
        SCOPED_TRACE(refused);
        const core::ParserExit exit =
            parse_exit({"-t", "T", std::string("--leftover-age=") + refused});
        EXPECT_EQ(exit.status, 2);
        EXPECT_THAT(exit.err, ::testing::HasSubstr("argument --leftover-age: "));
    }
    EXPECT_THAT(parse_exit({"-t", "T", "--leftover-age=5m"}).err,
                ::testing::HasSubstr("shorter than Gitea's own time-out for a clone (10m)"));
}

TEST(ArgumentParser, takes_what_to_discover_on_github) {
    const core::DiscoveryOptions none = parse_ok({"-t", "T"}).discovery;
    EXPECT_FALSE(none.wanted());
    EXPECT_EQ(none.api, "https://api.github.com");

    // Names and globs add up over repeated options; the API address loses trailing slashes.
    const core::DiscoveryOptions all =
        parse_ok({"-t", "T", "--account", "octo", "org-1", "--acc=x_y", "--starred", "me",
                  "--skip-f", "--skip-a", "--include", "a*", "--inc=b?", "--exclude", "*-old",
                  "--api", "https://ghe.example.com/api/v3/", "-u", "https://h/o/r"})
            .discovery;
    EXPECT_TRUE(all.wanted());
    EXPECT_THAT(all.accounts, ElementsAre("octo", "org-1", "x_y"));
    EXPECT_THAT(all.starred, ElementsAre("me"));
    EXPECT_TRUE(all.filter.skip_forks);
    EXPECT_TRUE(all.filter.skip_archived);
    EXPECT_THAT(all.filter.include, ElementsAre("a*", "b?"));
    EXPECT_THAT(all.filter.exclude, ElementsAre("*-old"));
    EXPECT_EQ(all.api, "https://ghe.example.com/api/v3");
    EXPECT_EQ(parse_ok({"-t", "T", "--api", "http://127.0.0.1:8080"}).discovery.api,
              "http://127.0.0.1:8080");
    EXPECT_EQ(parse_ok({"-t", "T", "--api", "http://localhost:1/"}).discovery.api,
              "http://localhost:1");

    // GitHub's names ignore case: the first spelling stays, later repeats go.
    const core::DiscoveryOptions repeated =
        parse_ok({"-t", "T", "--account", "bob", "Bob", "ann", "--account", "BOB", "--starred",
                  "Me", "me", "bob"})
            .discovery;
    EXPECT_THAT(repeated.accounts, ElementsAre("bob", "ann"));
    EXPECT_THAT(repeated.starred, ElementsAre("Me", "bob"));

    // Addresses of accounts on other forges are kept as given, among the names, in order.
    const core::DiscoveryOptions addresses =
        parse_ok({"-t", "T", "--account", "octo", "https://gitlab.com/acme/tools/",
                  "http://127.0.0.2:8080/org", "--starred", "https://codeberg.org/me"})
            .discovery;
    EXPECT_THAT(addresses.accounts,
                ElementsAre("octo", "https://gitlab.com/acme/tools/", "http://127.0.0.2:8080/org"));
    EXPECT_THAT(addresses.starred, ElementsAre("https://codeberg.org/me"));
}

TEST(ArgumentParser, takes_values_that_start_with_a_dash_as_argparse_does) {
    // "-" alone, negative numbers and words with a space are values; so is anything joined to
    // its option. A value list ends at the next option.
    const core::Options dashed = parse_ok({"-t", "T", "-u", "-1", "a", "-2.5", "-a b", "-", "-g",
                                           "-3", "--private", "--report=-r", "-f-x"});
    EXPECT_EQ(dashed.urls, (Strings{"-1", "a", "-2.5", "-a b", "-"}));
    EXPECT_EQ(dashed.group, "-3");
    EXPECT_TRUE(dashed.private_mirrors);
    EXPECT_EQ(dashed.report, "-r");
    EXPECT_EQ(dashed.file, "-x");
    EXPECT_EQ(parse_ok({"-t", "T", "--urls=-x", "b"}).urls, (Strings{"-x", "b"}));
    EXPECT_EQ(parse_ok({"-t", "T", "-g=-x"}).group, "-x");
    const core::Options discovery = parse_ok({"-t", "T", "--account", "bob", "--skip-forks"});
    EXPECT_THAT(discovery.discovery.accounts, ElementsAre("bob"));
    EXPECT_TRUE(discovery.discovery.filter.skip_forks);
}

TEST(ArgumentParser, server_addresses_lose_their_trailing_slashes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://gitea.example.com/", "https://gitea.example.com"},
        {"http://[::1]:3000//", "http://[::1]:3000"},
        {"https://h/gitea/", "https://h/gitea"},
        {"https://h:443", "https://h:443"},
    };
    for (const auto& [typed, used] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(parse_ok({"-t", "T", "-l", typed}).giturl, used);
        EXPECT_EQ(parse_ok({"-t", "T", "--api", typed}).discovery.api, used);
    }
}

TEST(ArgumentParser, refuses_a_report_that_is_the_list_file_however_named) {
    const testsupport::TempDir dir;
    const std::filesystem::path list = dir.write_file("same.txt", "https://h/o/r\n");
    const std::filesystem::path other = dir.write_file("other.txt", "");
    std::filesystem::create_hard_link(list, dir.path() / "hard.txt");
    std::filesystem::create_symlink(list, dir.path() / "soft.txt");
    const std::vector<std::pair<std::filesystem::path, bool>> cases = {
        {list, true},
        {dir.path() / "." / "same.txt", true},
        {dir.path() / "hard.txt", true},
        {dir.path() / "soft.txt", true},
        {other, false},
        {dir.path() / "new.txt", false},
    };
    for (const auto& [report, refused] : cases) {
        SCOPED_TRACE(report.string());
        const auto result =
            core::create_parser().parse({"-t", "T", "-f", list.string(), "--report", report});
        if (refused) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().err,
                      USAGE + "ferolan: error: argument --report: the report file is the list "
                              "file given with -f/--file\n");
        } else {
            EXPECT_TRUE(result.ok());
        }
    }
}

// Standard output or error sent to a file for the life of the object, then put back.
class OutputToFile {
public:
    OutputToFile(int descriptor, const std::filesystem::path& file)
        : descriptor_(descriptor), saved_(::dup(descriptor)) {
        std::fflush(nullptr);
        const int opened = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(opened, descriptor_);
        ::close(opened);
    }
    OutputToFile(const OutputToFile&) = delete;
    OutputToFile& operator=(const OutputToFile&) = delete;
    ~OutputToFile() {
        std::fflush(nullptr);
        ::dup2(saved_, descriptor_);
        ::close(saved_);
    }

private:
    int descriptor_;
    int saved_;
};

TEST(ArgumentParser, refuses_a_report_that_is_the_file_of_standard_output_or_error) {
    const testsupport::TempDir dir;
    const std::filesystem::path log = dir.write_file("log.txt", "");
    std::filesystem::create_hard_link(log, dir.path() / "hard.txt");
    const std::filesystem::path other = dir.write_file("other.txt", "");
    struct Case {
        int descriptor;
        std::filesystem::path report;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {STDOUT_FILENO, log, "the report file is also standard output"},
        {STDOUT_FILENO, dir.path() / "hard.txt", "the report file is also standard output"},
        {STDOUT_FILENO, "/dev/stdout", "the report file is also standard output"},
        {STDERR_FILENO, log, "the report file is also standard error"},
        {STDERR_FILENO, "/dev/stderr", "the report file is also standard error"},
        {STDOUT_FILENO, other, std::nullopt},
        {STDOUT_FILENO, dir.path() / "new.txt", std::nullopt},
        {STDOUT_FILENO, "/dev/null", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report.string());
        const auto result = [&] {
            const OutputToFile redirected(c.descriptor, log);
            return core::create_parser().parse({"-t", "T", "--report", c.report.string()});
        }();
        if (c.refusal) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().err,
                      USAGE + "ferolan: error: argument --report: " + *c.refusal + "\n");
        } else {
            EXPECT_TRUE(result.ok());
        }
    }
}

TEST(ArgumentParser, takes_a_report_file_by_its_long_name_or_a_prefix_of_it) {
    EXPECT_EQ(parse_ok({"-t", "T"}).report, std::nullopt);
    EXPECT_EQ(parse_ok({"-t", "T", "--report", "out.jsonl"}).report, "out.jsonl");
    EXPECT_EQ(parse_ok({"-t", "T", "--rep=a", "--report", "b"}).report, "b");
    EXPECT_EQ(parse_ok({"-t", "T", "--r", "c"}).report, "c");
}

TEST(ArgumentParser, takes_the_tokens_from_the_environment_only_when_not_typed) {
    struct Case {
        Strings arguments;
        core::Environment environment;
        std::string token;
        std::optional<std::string> githubtoken;
    };
    const std::vector<Case> cases = {
        {{}, {"env", std::nullopt}, "env", std::nullopt},
        {{"-t", "typed"}, {"env", std::nullopt}, "typed", std::nullopt},
        {{"-t", ""}, {"env", std::nullopt}, "", std::nullopt},
        {{"-t", "T"}, {std::nullopt, "gh-env"}, "T", "gh-env"},
        {{"-t", "T", "-T", "gh"}, {std::nullopt, "gh-env"}, "T", "gh"},
        {{"-t", "T"}, {std::nullopt, ""}, "T", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto result = core::create_parser().parse(c.arguments, c.environment);
        ASSERT_TRUE(result.ok());
        const auto& options = result.value();
        EXPECT_EQ(options.token, c.token);
        EXPECT_EQ(options.githubtoken, c.githubtoken);
    }
    const auto refuse = [](const core::Environment& environment) {
        const auto result = core::create_parser().parse({"-u", "x"}, environment);
        return result.error();
    };
    EXPECT_TRUE(refuse({"", std::nullopt})
                    .err.ends_with("the following arguments are required: -t/--token\n"));
    EXPECT_TRUE(refuse({"t\r", std::nullopt})
                    .err.ends_with("ferolan: error: GITEA_TOKEN: the token ends in a carriage "
                                   "return\n"));
    EXPECT_TRUE(refuse({"t", "g\n"})
                    .err.ends_with("ferolan: error: FEROLAN_GITHUB_TOKEN: the "
                                   "GitHub token ends in a line feed\n"));
}

TEST(ArgumentParser, shows_the_version_without_needing_anything_else) {
    for (const Strings& arguments :
         {Strings{"-V"}, Strings{"--version"}, Strings{"--ver", "-t"}, Strings{"-u", "x", "-V"}}) {
        const core::ParserExit exit = parse_exit(arguments);
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.out, "ferolan " FEROLAN_VERSION "\n");
        EXPECT_EQ(exit.err, "");
    }
}

TEST(ArgumentParser, reports_usage_errors_with_status_2) {
    const std::vector<std::pair<Strings, std::string>> cases = {
        {{}, "the following arguments are required: -t/--token"},
        {{"-u", "a"}, "the following arguments are required: -t/--token"},
        {{"-t", "T", "--bogus"}, "unrecognized arguments: --bogus"},
        {{"-t", "T", "-x"}, "unrecognized arguments: -x"},
        {{"-t", "T", "stray"}, "unrecognized arguments: stray"},
        {{"-t", "T", "-u", "a", "-g", "G", "stray"}, "unrecognized arguments: stray"},
        {{"-t"}, "argument -t/--token: expected one argument"},
        {{"-t", "T", "-g", "-x"}, "argument -g/--group: expected one argument"},
        {{"-t", "T", "-u"}, "argument -u/--urls: expected at least one argument"},
        {{"-t", "T", "--g", "G"},
         "ambiguous option: --g could match --group, --githubtoken, --giturl"},
        {{"-t", "T", "-j", "0"}, "argument -j/--jobs: invalid positive integer value: '0'"},
        {{"-t", "T", "-j", "auto:0"},
         "argument -j/--jobs: invalid ceiling in 'auto:0': auto:N takes a positive integer N"},
        {{"-t", "T", "-j", "auto:"},
         "argument -j/--jobs: invalid ceiling in 'auto:': auto:N takes a positive integer N"},
        {{"-t", "T", "-j", "Auto"}, "argument -j/--jobs: invalid positive integer value: 'Auto'"},
        {{"-t", "T", "-j", "auto5"}, "argument -j/--jobs: invalid positive integer value: 'auto5'"},
        {{"-t", "T", "--jobs=x"}, "argument -j/--jobs: invalid positive integer value: 'x'"},
        {{"-t", "T", "-j", "000"}, "argument -j/--jobs: invalid positive integer value: '000'"},
        {{"-t", "T", "--report"}, "argument --report: expected one argument"},
        {{"-t", "T", "-j", "-1"}, "argument -j/--jobs: invalid positive integer value: '-1'"},
        {{"-t", "T", "-l", "gitea.example.com"},
         "argument -l/--giturl: the server address must start with http:// or https://"},
        {{"-t", "T", "-l", "127.0.0.1:3000"},
         "argument -l/--giturl: the server address must start with http:// or https://"},
        {{"-t", "T", "-l", "ftp://h"},
         "argument -l/--giturl: the server address must start with http:// or https://"},
        {{"-t", "T", "-l", "https://h/?x"},
         "argument -l/--giturl: the server address must not hold a query (?) or a fragment (#)"},
        {{"-t", "T", "-l", "https://h#f"},
         "argument -l/--giturl: the server address must not hold a query (?) or a fragment (#)"},
        {{"-t", "T\r"}, "argument -t/--token: the token ends in a carriage return"},
        {{"-t", "T\n"}, "argument -t/--token: the token ends in a line feed"},
        {{"-t", "\tT"}, "argument -t/--token: the token starts with a tab"},
        {{"-t", "T\r\nX: 1"}, "argument -t/--token: the token holds a carriage return"},
        {{"-t", "T\x7fU"}, "argument -t/--token: the token holds a control character"},
        {{"-t", "T", "-T", "g\x01"},
         "argument -T/--githubtoken: the GitHub token ends in a control character"},
        {{"-t", "T", "-g", "o\nrg"}, "argument -g/--group: the group holds a line feed"},
        {{"-t", "T", "-g", "m-{user}"},
         "argument -g/--group: the group holds '{user}': the only placeholder it may hold is "
         "{owner}"},
        {{"-t", "T", "-g", "m-{owner"},
         "argument -g/--group: the group holds '{owner': the only placeholder it may hold is "
         "{owner}"},
        {{"-t", "T", "-r", "x"}, "unrecognized arguments: -r"},
        {{"-t", "T", "-j", "-x"}, "argument -j/--jobs: expected one argument"},
        {{"-t", "T", "-j", "+3"}, "argument -j/--jobs: invalid positive integer value: '+3'"},
        {{"-t", "T", "-j", "2.5"}, "argument -j/--jobs: invalid positive integer value: '2.5'"},
        {{"-t", "T", "--account"}, "argument --account: expected at least one argument"},
        {{"-t", "T", "--account", "a/b"}, "argument --account: 'a/b' is not a GitHub account name"},
        {{"-t", "T", "--account", "ok", ".."},
         "argument --account: '..' is not a GitHub account name"},
        {{"-t", "T", "--starred", "x?y=1"},
         "argument --starred: 'x?y=1' is not a GitHub account name"},
        {{"-t", "T", "--account="}, "argument --account: '' is not a GitHub account name"},
        // Addresses of accounts on other forges: nothing but a server and a path.
        {{"-t", "T", "--account", "https://gitlab.com/acme?x=1"},
         "argument --account: 'https://gitlab.com/acme?x=1' is not an account's address: the "
         "address must not hold a query (?) or a fragment (#)"},
        {{"-t", "T", "--account", "https://gitlab.com/acme#top"},
         "argument --account: 'https://gitlab.com/acme#top' is not an account's address: the "
         "address must not hold a query (?) or a fragment (#)"},
        {{"-t", "T", "--account", "https://user:secret@gitlab.com/acme"},
         "argument --account: 'https://user:***@gitlab.com/acme' is not an account's address: "
         "the address must not hold a user name or a password"},
        {{"-t", "T", "--starred", "http://codeberg.org/me"},
         "argument --starred: 'http://codeberg.org/me' is not an account's address: it must "
         "start with https:// (http:// only for this machine)"},
        {{"-t", "T", "--account", "https://gitlab.com/"},
         "argument --account: 'https://gitlab.com/' is not an account's address: it names no "
         "account, having no path after the host"},
        {{"-t", "T", "--account", "https://gitlab.com/a//b"},
         "argument --account: 'https://gitlab.com/a//b' is not an account's address: the "
         "address's path holds a part that names no account (only letters, digits and -._~ "
         "between single slashes)"},
        {{"-t", "T", "--account", "https://gitlab.com/a\nb"},
         "argument --account: 'https://gitlab.com/a\\nb' is not an account's address: the "
         "address's path holds a part that names no account (only letters, digits and -._~ "
         "between single slashes)"},
        {{"-t", "T", "--a", "x"}, "ambiguous option: --a could match --account, --api"},
        {{"-t", "T", "--s", "x"},
         "ambiguous option: --s could match --skip-existing, --sync, --starred, --skip-forks, "
         "--skip-archived"},
        {{"-t", "T", "--api", "http://api.github.com"},
         "argument --api: the API address must start with https:// (http:// only for this "
         "machine)"},
        {{"-t", "T", "--api", "http://127.example.com"},
         "argument --api: the API address must start with https:// (http:// only for this "
         "machine)"},
        {{"-t", "T", "--api", "https://h/api?x"},
         "argument --api: the API address must not hold a query (?) or a fragment (#)"},
        // A word that looks like an option is never a value, nor is "--".
        {{"-t", "T", "-f", "list", "-u", "--private"},
         "argument -u/--urls: expected at least one argument"},
        {{"-t", "T", "-u", "--dry-run"}, "argument -u/--urls: expected at least one argument"},
        {{"-t", "T", "-u", "--"}, "argument -u/--urls: expected at least one argument"},
        {{"-t", "T", "-u", "--", "a"}, "argument -u/--urls: expected at least one argument"},
        {{"-t", "T", "-u", "-x"}, "argument -u/--urls: expected at least one argument"},
        {{"-t", "T", "--account", "--skip-forks", "bob"},
         "argument --account: expected at least one argument"},
        {{"-t", "T", "--starred", "-T", "g"}, "argument --starred: expected at least one argument"},
        {{"-t", "T", "-g", "--private"}, "argument -g/--group: expected one argument"},
        {{"-t", "T", "-g", "--"}, "argument -g/--group: expected one argument"},
        {{"-t", "T", "-T", "--gr", "G"}, "argument -T/--githubtoken: expected one argument"},
        {{"-t", "T", "--report", "--bogus"}, "argument --report: expected one argument"},
        {{"-t", "T", "--include", "--exclude", "x"}, "argument --include: expected one argument"},
        {{"-t", "T", "-l", "--dry-run"}, "argument -l/--giturl: expected one argument"},
        {{"-t", "T", "--api", "-u", "x"}, "argument --api: expected one argument"},
        {{"-t", "--", "T"}, "argument -t/--token: expected one argument"},
        {{"-t", "T", "-u", "a", "-x"}, "unrecognized arguments: -x"},
        {{"-t", "T", "-u", "a", "--s"},
         "ambiguous option: --s could match --skip-existing, --sync, --starred, --skip-forks, "
         "--skip-archived"},
        {{"-t", "T", "-u", "a", "--", "b"}, "unrecognized arguments: b"},
        {{"-t", "T", "-1"}, "unrecognized arguments: -1"},
        // Server addresses that libcurl refuses or that name no server.
        {{"-t", "T", "-l", "https://"}, "argument -l/--giturl: the server address names no host"},
        {{"-t", "T", "-l", "http:///x"}, "argument -l/--giturl: the server address names no host"},
        {{"-t", "T", "-l", "https://user:secret@"},
         "argument -l/--giturl: the server address names no host"},
        {{"-t", "T", "-l", "https://[::1"},
         "argument -l/--giturl: the server address is not a valid URL (Bad IPv6 address)"},
        {{"-t", "T", "-l", "http://a b"},
         "argument -l/--giturl: the server address is not a valid URL (Bad hostname)"},
        {{"-t", "T", "-l", "http://h:99999"},
         "argument -l/--giturl: the server address has a port that is not a number from 1 to "
         "65535"},
        {{"-t", "T", "-l", "http://h:0"},
         "argument -l/--giturl: the server address has a port that is not a number from 1 to "
         "65535"},
        {{"-t", "T", "-l", "http://127.0.0.1:"},
         "argument -l/--giturl: the server address has a port that is not a number from 1 to "
         "65535"},
        {{"-t", "T", "-l", "https://u:p@[::1]:/gitea"},
         "argument -l/--giturl: the server address has a port that is not a number from 1 to "
         "65535"},
        {{"-t", "T", "--api", "https:///api"}, "argument --api: the API address names no host"},
        {{"-t", "T", "--api", "https://h:x/api"},
         "argument --api: the API address has a port that is not a number from 1 to 65535"},
    };
    for (const auto& [arguments, message] : cases) {
        const core::ParserExit exit = parse_exit(arguments);
        SCOPED_TRACE(::testing::PrintToString(arguments));
        EXPECT_EQ(exit.status, 2);
        EXPECT_EQ(exit.out, "");
        // The error line follows the closing rule of the usage text directly.
        EXPECT_EQ(exit.err, fmt::format("{}ferolan: error: {}\n", USAGE, message));
    }
}

TEST(ArgumentParser, help_wins_over_missing_or_wrong_arguments) {
    for (const Strings& arguments :
         {Strings{"-h"}, Strings{"--help"}, Strings{"--he"}, Strings{"-u", "a", "-h"},
          Strings{"--bogus", "-h"}, Strings{"-h", "stray"}, Strings{"-t", "-h"}}) {
        const core::ParserExit exit = parse_exit(arguments);
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.out, HELP);
        EXPECT_EQ(exit.err, "");
    }
}

TEST(ArgumentParser, help_shows_usage_description_options_and_epilog) {
    // Runs of empty lines in the stored usage text are shown as one.
    EXPECT_EQ(core::create_parser().help(), HELP);
    EXPECT_NE(core::USAGE.find("\n\n\n" + std::string(50, '-') + "\n"), std::string::npos)
        << "the stored usage text keeps its two empty lines before the closing rule";
}

TEST(ArgumentParser, takes_an_owner_template_and_create_owners) {
    const core::Options templated =
        parse_ok({"-t", "T", "-g", "mirror-{owner}", "--create-o", "--account", "octo"});
    EXPECT_EQ(templated.group, "mirror-{owner}");
    EXPECT_TRUE(templated.create_owners);
    EXPECT_FALSE(parse_ok({"-t", "T"}).create_owners);
    EXPECT_TRUE(parse_ok({"-t", "T", "--cr"}).create_owners);
}

} // namespace

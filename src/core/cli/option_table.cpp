// SPDX-License-Identifier: MIT
#include "core/cli/option_table.hpp"

#include "core/cli/group_template.hpp"
#include "core/cli/value_checks.hpp"
#include "core/util/go_duration.hpp"

#include <array>

#include <fmt/format.h>

namespace core {

namespace {

using Values = std::vector<std::string>;

// Describes each command-line option as a row: names, arity, help text, a store function that
// writes values into Options and, for some, a ranked check. The scanner matches words against the
// rows and returns each occurrence with its row and values, which are what the store functions
// take. A store function sees one occurrence, so it can refuse only a malformed value; a check
// takes the whole Options, so it sees the value that won and can compare two options. Plain
// assignment lets the last occurrence win, while append collects all of them.
std::optional<std::string> non_empty(const std::string& value) {
    if (value.empty()) {
        return std::nullopt;
    }
    return value;
}

void append(std::vector<std::string>& list, const Values& values) {
    list.insert(list.end(), values.begin(), values.end());
}

// Shared by the --account and --starred checks. It stops at the first name that check_account
// refuses and passes that error on; an empty list passes, as when the option was not given.
Result<void> check_names(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (auto checked = check_account(name); !checked) {
            return checked;
        }
    }
    return {};
}

} // namespace

// Rows are built once, on the first call, and live until the program ends, so the row pointers
// that the scanner keeps in GivenOption stay valid. The array length is written out: a new option
// has to raise it, and a removed one has to lower it or an unnamed row is left at the end. A new
// long name can also make a working prefix ambiguous: "--gi" already fits both githubtoken and
// giturl.
std::span<const OptionRow> option_table() {
    // The formatted help texts stand before the table because its initialisers read them. They
    // take their defaults from the constants in the header, so a changed default shows up in the
    // help by itself.
    static const std::string git_url_help = fmt::format(
        "Provide git url where you want store your repositories. Default link {}", GIT_URL);
    // With the present constants the text reads "Default 10" and "up to 64". The second number is
    // also the ceiling handed to parse_jobs_setting below, so help and parser cannot drift apart
    // on it.
    static const std::string jobs_help = fmt::format(
        "How many migration requests may run at the same time. Default {}. auto: as many as "
        "the server's replies show it takes, up to {} (auto:N: up to N)",
        DEFAULT_JOBS, DEFAULT_JOBS_CEILING);
    static const std::string api_help =
        fmt::format("Base address of the GitHub REST API. Default {}; GitHub Enterprise Server: "
                    "https://HOST/api/v3",
                    GITHUB_API);
    // count() gives bare numbers, 30 and 180, because the sentence already says seconds and the
    // option itself takes a plain number rather than a duration such as 3m.
    static const std::string wait_help = fmt::format(
        "One number of seconds that bounds two waits: how long to go on asking Gitea whether a "
        "migration was created when its request got no usable reply (a time-out, a cut "
        "connection, a proxy's 502, 503 or 504), 0 asking nothing; and how long a server that "
        "cannot be reached is tried again, at most {} seconds. Default {}",
        UNREACHABLE_RETRY_TIME.count(), DEFAULT_WAIT.count());
    static const std::string check_help =
        fmt::format("End with status {} when an entry did not end created, already existing or "
                    "already mirrored",
                    CHECK_FAILED_STATUS);
    // The default is written as a duration because that is the form the option reads. The 10m
    // minimum is plain text here, not taken from a constant, so it has to be kept in step by hand
    // with what parse_leftover_age accepts.
    static const std::string leftover_age_help = fmt::format(
        "How old, by the Gitea server's clock, an empty repository of an unfinished migration "
        "must be to count as left by a failed one, which ferolan removes and sends again, as a "
        "Go duration such as 6h or 90m: at least 10m. Default {}",
        short_duration_text(DEFAULT_LEFTOVER_AGE));
    // Every value given to -t or -T goes to the secrets, overridden ones included.
    static const std::array<OptionRow, 30> rows = {{
        {.short_name = 'h',
         .long_name = "help",
         .help = "show this help message and exit",
         .action = Action::show_help},
        {.short_name = 'g',
         .long_name = "group",
         .placeholder = "GROUP",
         .arity = Arity::one,
         .help = "Add repository to GROUP name. It also named Organisation",
         .store = [](Options& options, const Values& values) -> Result<void> {
             // An empty value counts as no group and also cancels an earlier one: -g acme followed
             // by -g "" leaves the option unset. Calling front() needs at least one value, which
             // the scanner ensures by refusing an option of this arity without one.
             options.group = non_empty(values.front());
             return {};
         },
         .check = [](const Options& options) -> Result<void> {
             if (!options.group) {
                 return {};
             }
             // Runs before the brace check because that one quotes part of the group in its
             // message; a group refused here is never quoted there.
             if (Result<void> checked = check_control_characters(*options.group, "the group");
                 !checked) {
                 return checked;
             }
             return check_group_template(*options.group);
         },
         .check_rank = 3},
        {.short_name = 'u',
         .long_name = "urls",
         .placeholder = "URLS",
         .arity = Arity::one_or_more,
         .help = "Provide url or urls to mirror with it in format: "
                 "https://example.com/owner/project.git. You can provide multiple urls separated "
                 "by space. Names will generate automatically from links",
         .store = [](Options& options, const Values& values) -> Result<void> {
             // Replaces the whole list instead of adding to it: "-u a b -u c" leaves only c. Once
             // set, the list has at least one entry, since the scanner refuses -u without a value.
             options.urls = values;
             return {};
         }},
        {.short_name = 'f',
         .long_name = "file",
         .placeholder = "FILE",
         .arity = Arity::one,
         .help = "Add file with urls. Each url on new line. Can be combined with --url option. "
                 "Names will generate automatically from links",
         .store = [](Options& options, const Values& values) -> Result<void> {
             // Unlike the group, an empty value is stored as it is, so the option then counts as
             // given.
             options.file = values.front();
             return {};
         }},
        {.short_name = 't',
         .long_name = "token",
         .placeholder = "TOKEN",
         .arity = Arity::one,
         .help = "Access token to gitea API. More information: "
                 "https://docs.gitea.com/development/api-usage#authentication",
         .store = [](Options& options, const Values& values) -> Result<void> {
             options.token = values.front();
             append(options.secrets, values);
             return {};
         },
         .check = [](const Options& options) -> Result<void> {
             // Looks only at the token that won; one overridden by a later -t is kept in the
             // secrets but not checked.
             return check_control_characters(options.token, "the token");
         },
         .check_rank = 1,
         .required = true},
        {.short_name = 'T',
         .long_name = "githubtoken",
         .placeholder = "GITHUBTOKEN",
         .arity = Arity::one,
         .help = "Please provide github token to get access to private repositories",
         .store = [](Options& options, const Values& values) -> Result<void> {
             // An empty -T leaves the GitHub token unset and drops one given earlier on the
             // command line.
             options.githubtoken = non_empty(values.front());
             append(options.secrets, values);
             return {};
         },
         .check = [](const Options& options) -> Result<void> {
             // Having no GitHub token is valid. The empty Result is spelled out because both arms
             // of the conditional need a common type.
             return options.githubtoken
                        ? check_control_characters(*options.githubtoken, "the GitHub token")
                        : Result<void>();
         },
         .check_rank = 2},
        {.short_name = 'l',
         .long_name = "giturl",
         .placeholder = "GITURL",
         .arity = Arity::one,
         .help = git_url_help,
         .store = [](Options& options, const Values& values) -> Result<void> {
             // Stored without a look at its form, which is left to the check, so an address that a
             // later -l overrides is never judged.
             options.giturl = values.front();
             return {};
         },
         .check = [](const Options& options) { return check_server_address(options.giturl); },
         .check_rank = 7},
        {.short_name = 'j',
         .long_name = "jobs",
         .placeholder = "JOBS",
         .arity = Arity::one,
         .help = jobs_help,
         .store = [](Options& options, const Values& values) -> Result<void> {
             // The ceiling is passed in for a plain "auto", which names no number of its own;
             // "auto:20" brings its own. A malformed value is refused at this occurrence, even if
             // a later -j would have replaced it.
             auto jobs = parse_jobs_setting(values.front(), DEFAULT_JOBS_CEILING);
             if (!jobs) {
                 return std::move(jobs).error();
             }
             // Both fields are written together so that a later option fully undoes an earlier
             // one: "-j auto -j 4" ends with 4 jobs and auto_jobs false, not with an automatic
             // ceiling of 4.
             options.jobs = jobs->jobs;
             options.auto_jobs = jobs->automatic;
             return {};
         }},
        {.long_name = "report",
         .placeholder = "REPORT",
         .arity = Arity::one,
         .help = "Write what became of each url to REPORT, one JSON object per line",
         .store = [](Options& options, const Values& values) -> Result<void> {
             options.report = values.front();
             return {};
         },
         .check = [](const Options& options) -> Result<void> {
             // Compares two options, so it cannot be done while storing: -f may come after
             // --report on the command line. Both are passed as optionals, since either may be
             // absent.
             if (auto apart = check_report_apart_from_list(options.report, options.file); !apart) {
                 return apart;
             }
             return check_report_apart_from_outputs(options.report);
         },
         .check_rank = 8},
        {.long_name = "continue",
         .placeholder = "REPORT",
         .arity = Arity::one,
         .help = "Go on from REPORT, the file that --report wrote in an earlier run of the "
                 "same sources for the same server (-l) and owner (-g): send again only the "
                 "entries it does not show done, looking up first those that may be there. "
                 "REPORT may be the --report file of this run",
         .store = [](Options& options, const Values& values) -> Result<void> {
             // Kept apart from the report field because the same path may be given to both
             // options; the --report check therefore does not compare the two.
             options.continue_from = values.front();
             return {};
         }},
        {.long_name = "private",
         .help = "Create every mirror of the run as a private repository",
         .store = [](Options& options, const Values&) -> Result<void> {
             // An option without a value is stored with an empty list, hence the unnamed
             // parameter. Flags like this one can only be switched on: repeating it changes
             // nothing, and no option turns it off again.
             options.private_mirrors = true;
             return {};
         }},
        {.long_name = "dry-run",
         .help = "Show the mirrors that would be requested and what Gitea would refuse, and send "
                 "nothing",
         .store = [](Options& options, const Values&) -> Result<void> {
             options.dry_run = true;
             return {};
         }},
        {.long_name = "skip-existing",
         .help = "Look each name up on Gitea first and send only those it does not hold; the "
                 "others end as already mirrored, name taken or being migrated",
         .store = [](Options& options, const Values&) -> Result<void> {
             options.skip_existing = true;
             return {};
         }},
        {.long_name = "wait",
         .placeholder = "SECONDS",
         .arity = Arity::one,
         .help = wait_help,
         .store = [](Options& options, const Values& values) -> Result<void> {
             auto wait = parse_wait_seconds(values.front());
             if (!wait) {
                 return std::move(wait).error();
             }
             // One number bounds two waits: the default gives 180 seconds of asking after a
             // migration but only 30 of retrying an unreachable server, the lower of 180 and 30.
             // With --wait 10 both are 10.
             options.wait = *wait;
             return {};
         }},
        {.long_name = "check",
         .help = check_help,
         .store = [](Options& options, const Values&) -> Result<void> {
             options.check = true;
             return {};
         }},
        {.short_name = 'q',
         .long_name = "quiet",
         .help = "Write no progress, no record of an entry that was already there, and no "
                 "summary when every entry ended done",
         .store = [](Options& options, const Values&) -> Result<void> {
             options.quiet = true;
             return {};
         }},
        {.long_name = "mirror-interval",
         .placeholder = "DURATION",
         .arity = Arity::one,
         .help = "How often Gitea syncs each mirror, as a Go duration such as 8h, 30m or 1h30m: "
                 "at least 10m, or 0 for no scheduled sync. Default: drawn from 120h to 580h "
                 "for each mirror",
         .store = [](Options& options, const Values& values) -> Result<void> {
             auto interval = parse_mirror_interval(values.front());
             if (!interval) {
                 return std::move(interval).error();
             }
             // Zero is a real setting here, no scheduled sync, and differs from an absent option,
             // which lets each mirror draw its own interval. Code that reads the field must test
             // whether it is set, not whether it is zero.
             options.mirror_interval = *interval;
             return {};
         }},
        {.long_name = "sync",
         .help = "Ask Gitea to sync every mirror the run finds already mirrored; with "
                 "--mirror-interval, also set its interval",
         .store = [](Options& options, const Values&) -> Result<void> {
             // Only records the wish; the interval stays in its own field, so --sync and
             // --mirror-interval may come in either order.
             options.sync = true;
             return {};
         }},
        {.long_name = "keep-leftovers",
         .help = "Leave in place every empty repository that a failed migration left on Gitea, "
                 "this run's own included; they end as left by a failed migration",
         .store = [](Options& options, const Values&) -> Result<void> {
             options.keep_leftovers = true;
             return {};
         }},
        {.long_name = "leftover-age",
         .placeholder = "DURATION",
         .arity = Arity::one,
         .help = leftover_age_help,
         .store = [](Options& options, const Values& values) -> Result<void> {
             // Has a parser of its own because the ranges differ: --mirror-interval takes 0, while
             // an age starts at 10m. "90m" is stored as 5400 seconds.
             auto age = parse_leftover_age(values.front());
             if (!age) {
                 return std::move(age).error();
             }
             options.leftover_age = *age;
             return {};
         }},
        {.long_name = "account",
         .placeholder = "NAME",
         .arity = Arity::one_or_more,
         .help = "Also mirror every repository of these GitHub users or organisations (with -T, "
                 "the private ones the token can read as well), or of these accounts given by "
                 "their address on GitLab, Gitea or Forgejo (https://gitlab.com/GROUP/SUBGROUP, "
                 "https://HOST/NAME)",
         .store = [](Options& options, const Values& values) -> Result<void> {
             // Adds to the list, unlike -u: "--account a b --account c" keeps a, b and c. The
             // names are checked later, all together.
             append(options.discovery.accounts, values);
             return {};
         },
         .check = [](const Options& options) { return check_names(options.discovery.accounts); },
         .check_rank = 4},
        {.long_name = "starred",
         .placeholder = "NAME",
         .arity = Arity::one_or_more,
         .help = "Also mirror the repositories these GitHub users starred, or these users "
                 "given by their address on another forge (https://HOST/NAME)",
         .store = [](Options& options, const Values& values) -> Result<void> {
             // A list separate from the accounts, so the same name may be given to both options,
             // once for its own repositories and once for its stars.
             append(options.discovery.starred, values);
             return {};
         },
         .check = [](const Options& options) { return check_names(options.discovery.starred); },
         .check_rank = 5},
        {.long_name = "skip-forks",
         .help = "Leave out the forks found with --account or --starred",
         .store = [](Options& options, const Values&) -> Result<void> {
             options.discovery.filter.skip_forks = true;
             return {};
         }},
        {.long_name = "skip-archived",
         .help = "Leave out the archived repositories found",
         .store = [](Options& options, const Values&) -> Result<void> {
             options.discovery.filter.skip_archived = true;
             return {};
         }},
        {.long_name = "include",
         .placeholder = "GLOB",
         .arity = Arity::one,
         .help = "Keep only the repositories found whose name matches GLOB (shell-style, any "
                 "case); may be given several times",
         .store = [](Options& options, const Values& values) -> Result<void> {
             // Each occurrence brings one pattern, so several need the option repeated. In
             // "--include a* b*" the second word becomes a stray, which is also what happens when
             // a shell expands an unquoted pattern into several names.
             append(options.discovery.filter.include, values);
             return {};
         }},
        {.long_name = "exclude",
         .placeholder = "GLOB",
         .arity = Arity::one,
         .help = "Leave out the repositories found whose name matches GLOB; may be given "
                 "several times",
         .store = [](Options& options, const Values& values) -> Result<void> {
             append(options.discovery.filter.exclude, values);
             return {};
         }},
        {.long_name = "create-owners",
         .help = "Create each owner that -g names (one per account where it holds {owner}) and "
                 "Gitea lacks, as an organisation, before sending: private unless every "
                 "repository it is to hold is public",
         .store = [](Options& options, const Values&) -> Result<void> {
             options.create_owners = true;
             return {};
         }},
        {.long_name = "api",
         .placeholder = "URL",
         .arity = Arity::one,
         .help = api_help,
         .store = [](Options& options, const Values& values) -> Result<void> {
             // Replaces the address without checking it; the check then reads whatever address is
             // in force, given or default.
             options.discovery.api = values.front();
             return {};
         },
         .check = [](const Options& options) { return check_api_address(options.discovery.api); },
         .check_rank = 6},
        {.long_name = "netrc",
         .placeholder = "FILE",
         .arity = Arity::one,
         .help = "Take the token of each host repositories are listed or cloned from out of "
                 "FILE, a netrc file (machine HOST password TOKEN) that only its owner may "
                 "read; -T and FEROLAN_GITHUB_TOKEN win for GitHub",
         .store = [](Options& options, const Values& values) -> Result<void> {
             // Only the path is kept, and the file is read after parsing. With two --netrc options
             // the last path wins, and the first file is not read.
             options.netrc = values.front();
             return {};
         }},
        {.short_name = 'V',
         .long_name = "version",
         .help = "show program's version number and exit",
         .action = Action::show_version},
    }};
    return rows;
}

// Names an option in messages, as in "argument -j/--jobs: expected one argument" from the scanner.
std::string display_name(const OptionRow& row) {
    // A zero character marks a row without a short form, such as --wait. Without this branch that
    // character would be written into the message.
    if (row.short_name == '\0') {
        return fmt::format("--{}", row.long_name);
    }
    return fmt::format("-{}/--{}", row.short_name, row.long_name);
}

} // namespace core

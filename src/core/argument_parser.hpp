// SPDX-License-Identifier: MIT
#pragma once

// ArgumentParser and create_parser(): the command line of ferolan read into the Options of one
// run, with the help and the usage errors.

#include "core/github/discovery_request.hpp"
#include "core/net/host_tokens.hpp"
#include "core/util/result.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// The server a run talks to when --giturl is not given. It is the user's own machine: a
// built-in default must never send the user's token to anyone else.
inline constexpr std::string_view GIT_URL = "https://localhost";

// How many migration requests run at the same time unless --jobs says otherwise.
inline constexpr std::size_t DEFAULT_JOBS = 10;
// The most --jobs auto keeps in flight unless auto:N says otherwise.
inline constexpr std::size_t DEFAULT_JOBS_CEILING = 64;
inline constexpr std::chrono::seconds DEFAULT_WAIT{180};
// How old an empty repository of a failed or unfinished migration must be, by the server's
// clock, to count as the leftover of a failed one.
inline constexpr std::chrono::seconds DEFAULT_LEFTOVER_AGE{std::chrono::hours(6)};
// The longest a run retries a Gitea server that cannot be reached before it stops.
inline constexpr std::chrono::seconds UNREACHABLE_RETRY_TIME{30};
// Exit status of a completed --check run in which an entry did not end done.
inline constexpr int CHECK_FAILED_STATUS = 3;

// The usage text shown after "usage: " at the head of the help and of every usage error.
extern const std::string_view USAGE;

// The options of one run, as given on the command line.
struct Options {
    std::optional<std::string> group;
    std::optional<std::vector<std::string>> urls;
    std::optional<std::string> file;
    std::string token;
    std::optional<std::string> githubtoken;
    std::string giturl{GIT_URL};
    // Under --jobs auto, the ceiling of the number in flight.
    std::size_t jobs = DEFAULT_JOBS;
    // --jobs auto: the number in flight follows what the server's replies say of its load.
    bool auto_jobs = false;
    // Where to write the outcome of every entry, one JSON object per line.
    std::optional<std::string> report;
    // The report of an earlier run to continue from: its entries done are not sent again.
    std::optional<std::string> continue_from;
    // Every mirror of the run is to be private.
    bool private_mirrors = false;
    // Show what would be requested, and send nothing.
    bool dry_run = false;
    // Look every name up before sending, and send only those Gitea does not hold.
    bool skip_existing = false;
    // How long to go on asking Gitea what became of a request that ended without a usable reply,
    // and (up to UNREACHABLE_RETRY_TIME) to retry a server that cannot be reached.
    std::chrono::seconds wait = DEFAULT_WAIT;
    // A completed run ends with CHECK_FAILED_STATUS when an entry did not end done.
    bool check = false;
    // Leave out of the output what needs no look: progress, entries already there, the summary
    // of a run where every entry ended done.
    bool quiet = false;
    // How often Gitea syncs every mirror of the run (0: never on a schedule); when absent, each
    // mirror draws its own, so that a large list is not synced all at once.
    std::optional<std::chrono::seconds> mirror_interval;
    // Ask Gitea to sync every mirror the run finds already mirrored, and set the interval of
    // each to `mirror_interval` when that is given.
    bool sync = false;
    // Leave every empty repository a failed migration left where it is: neither remove one that
    // this run's own request left, nor replace an old one.
    bool keep_leftovers = false;
    // How old such an empty repository must be to count as left by a failed migration; a
    // younger one may still be cloning.
    std::chrono::seconds leftover_age = DEFAULT_LEFTOVER_AGE;
    // Create each owner of the run that Gitea lacks as an organisation before sending.
    bool create_owners = false;
    // What to find on GitHub and add to the mirror list.
    DiscoveryOptions discovery;
    // --netrc: the file the tokens of `host_tokens` are read from, once the options are parsed.
    std::optional<std::string> netrc;
    // The tokens of the hosts repositories are read from (--netrc), each sent to its own host
    // alone. GitHub's token is `githubtoken`, which wins over one kept here for GitHub: once the
    // netrc file is read (settle_source_tokens), GitHub's hosts keep `github_api_token` here.
    HostTokens host_tokens;
    // GitHub's token for its API and for the private repositories cloned from its host:
    // `githubtoken`, else the netrc entry of GitHub's host; set with `host_tokens`, before
    // anything is sent. Entries given with -u and -f carry `githubtoken` alone, as they always
    // did: a netrc token goes with a migration only of its own host's private repositories.
    std::optional<std::string> github_api_token;
    // Every value given to --token or --githubtoken, overridden ones included: each is to be
    // hidden from the process list, not only the one in use. Every password of the --netrc
    // file joins them when it is read, to be hidden from everything the run writes.
    std::vector<std::string> secrets;
};

// The run ends right after parsing: print `out` to standard output and `err` to standard error,
// then exit with `status` (0 after the help, 2 after a usage error).
struct ParserExit {
    int status;
    std::string out;
    std::string err;
};

using ParseResult = Result<Options, ParserExit>;

// The environment variable that gives the Gitea token when -t is not given, the one the Gitea
// command-line client reads.
inline constexpr std::string_view GITEA_TOKEN_VARIABLE = "GITEA_TOKEN";

// The environment variable that gives the GitHub token when -T is not given. A name of the
// program's own: GITHUB_TOKEN is set in every CI job for the job's own use, and Gitea would keep
// such a token in every mirror it creates.
inline constexpr std::string_view GITHUB_TOKEN_VARIABLE = "FEROLAN_GITHUB_TOKEN";

// What the parser takes from the environment.
struct Environment {
    // GITEA_TOKEN, as the Gitea command-line client reads it: the token when -t is not given.
    std::optional<std::string> gitea_token;
    // GITHUB_TOKEN_VARIABLE: the GitHub token when -T is not given.
    std::optional<std::string> github_token;
};

// The command-line parser of ferolan: unique-prefix abbreviation of long options, values after
// "=", as the next argument or directly after a short option (never an argument that looks like
// an option), repeated options keeping the last value, generated help and usage errors.
class ArgumentParser {
public:
    ArgumentParser() = default;
    ArgumentParser(const ArgumentParser&) = delete;
    ArgumentParser& operator=(const ArgumentParser&) = delete;
    ArgumentParser(ArgumentParser&& other) noexcept = default;
    ArgumentParser& operator=(ArgumentParser&& other) noexcept = default;
    ~ArgumentParser() = default;

    // Parses the program's arguments (without the program name), taking the tokens from
    // `environment` when the command line gives none. Never exits.
    [[nodiscard]] ParseResult parse(const std::vector<std::string>& arguments,
                                    const Environment& environment = {}) const;

    // "ferolan VERSION" and a line feed.
    [[nodiscard]] std::string version() const;

    // The full help: usage, description, the option list and the epilog.
    [[nodiscard]] std::string help() const;

    // "usage: ..." followed by "ferolan: error: <message>".
    [[nodiscard]] std::string usage_error(std::string_view message) const;

    // "usage: ..." alone, for a usage error found after parsing (an account's host that is no
    // forge), whose "ferolan: error:" line main writes.
    [[nodiscard]] std::string usage() const;
};

// Builds the parser of the program.
[[nodiscard]] ArgumentParser create_parser();

} // namespace core

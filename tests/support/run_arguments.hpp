// SPDX-License-Identifier: MIT
#pragma once
// RunArguments: the command line of one run of the program, "ferolan -t TOKEN -l URL …", built
// in one place so that every test spells the options the same way.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The program's argv, its additions in the order they are made (order matters: -u takes every
// argument up to the next option).
class RunArguments {
public:
    // "ferolan -t TOKEN -l GITEA_URL"; the default token is testsupport::TOKEN.
    explicit RunArguments(const std::string& gitea_url);
    RunArguments(const std::string& gitea_url, std::string_view token);
    // "ferolan -t TOKEN" alone, for runs that name the server themselves or must not.
    [[nodiscard]] static RunArguments without_server(std::string_view token);

    // "-u URL…", even when `urls` is empty.
    RunArguments& urls(const std::vector<std::string>& urls);
    // "-f PATH".
    RunArguments& list_file(const std::string& path);
    // "-j JOBS".
    RunArguments& jobs(std::size_t jobs);
    // "-T TOKEN".
    RunArguments& github_token(std::string_view token);
    // "--api URL".
    RunArguments& api(const std::string& url);
    // "--report PATH".
    RunArguments& report(const std::string& path);
    // "--continue PATH".
    RunArguments& continue_from(const std::string& path);
    // "--skip-existing".
    RunArguments& skip_existing();
    // "--wait SECONDS"; 0 judges every request by its reply alone, as runs that are about
    // judging replies want.
    RunArguments& wait(long seconds);
    // Any other arguments, as they are.
    RunArguments& add(const std::vector<std::string>& arguments);

    // A copy, so that a chain on a temporary leaves nothing dangling.
    [[nodiscard]] std::vector<std::string> argv() const { return argv_; }
    // `wrapper` (a prlimit or setpriv command line, say), then this argv.
    [[nodiscard]] std::vector<std::string> under(const std::vector<std::string>& wrapper) const;

private:
    explicit RunArguments(std::vector<std::string> argv);

    std::vector<std::string> argv_;
};

// Each of `names` after `prefix` ("https://example.com/owner/" + "r"): the clone addresses
// of a test's entries, in order.
[[nodiscard]] std::vector<std::string> addresses(std::string_view prefix,
                                                 const std::vector<std::string>& names);

} // namespace testsupport

// SPDX-License-Identifier: MIT
#include "tests/support/program.hpp"

#include <optional>

namespace testsupport {

// Builds the options for runs of the program: the child still inherits the caller's environment,
// and the entries set here replace or remove single variables in it.
std::string ferolan() {
    return FEROLAN_BINARY;
}

RunOptions run_options(const std::filesystem::path& cwd, std::chrono::milliseconds timeout) {
    RunOptions options;
    options.cwd = cwd;
    options.env = {{"LC_ALL", "C.UTF-8"}, {"LANG", std::nullopt}, {"LANGUAGE", std::nullopt}};
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                              "all_proxy", "NO_PROXY", "no_proxy"}) {
        options.env[proxy] = std::nullopt;
    }
    // Tokens the program would take from the environment, and NO_COLOR, which changes the log.
    for (const char* variable : {"GITEA_TOKEN", "FEROLAN_GITHUB_TOKEN", "NO_COLOR"}) {
        options.env[variable] = std::nullopt;
    }
    options.env["FEROLAN_PROGRESS_ROUND_MS"] = std::string(TEST_PROGRESS_ROUND_MS);
    options.timeout = timeout;
    return options;
}

RunOptions with_program_progress_round(RunOptions options) {
    // The empty value unsets the variable even when the caller's environment has it, where erasing
    // the entry would let the caller's value through.
    options.env["FEROLAN_PROGRESS_ROUND_MS"] = std::nullopt;
    return options;
}

} // namespace testsupport

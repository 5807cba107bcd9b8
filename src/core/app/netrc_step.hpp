// SPDX-License-Identifier: MIT
#pragma once

// settle_source_tokens and source_tokens: the tokens of the hosts a run reads repositories
// from, settled once from -T and the --netrc file before anything is sent.

#include "core/argument_parser.hpp"
#include "core/input/netrc_file.hpp"
#include "core/net/host_tokens.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// GitHub's token and every host's, as a run sends them.
struct SourceTokens {
    // For GitHub's API and its private repositories: `github_token` (-T, FEROLAN_GITHUB_TOKEN),
    // else the netrc entry of the API's host, else that of its clone host.
    std::optional<std::string> github;
    // Each host's token: GitHub's hosts (the API's and its clone host) keep `github`, every other
    // host that of the first netrc entry naming it. A `default` entry gives none: its token
    // would go to hosts the user never named.
    HostTokens hosts;
};

// The tokens of a run whose GitHub API is at `api`, from `github_token` and the entries of its
// netrc file in file order. The first entry naming a host decides: one without a password gives
// that host no token, and a login is never one.
[[nodiscard]] SourceTokens source_tokens(const std::optional<std::string>& github_token,
                                         std::string_view api,
                                         const std::vector<NetrcEntry>& netrc);

// Reads the --netrc file when there is one, and sets `github_api_token` and `host_tokens` of
// `options` (source_tokens); every password of the file joins its `secrets`, used or not.
// Throws a FatalError (status 1) naming the file when it cannot be taken: nothing was sent.
void settle_source_tokens(Options& options);

} // namespace core

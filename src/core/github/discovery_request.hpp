// SPDX-License-Identifier: MIT
#pragma once

// DiscoveryOptions and RepositoryFilter: what a run asks to find on GitHub, and which of the
// repositories found it keeps.

#include <string>
#include <string_view>
#include <vector>

namespace core {

// The GitHub REST API's address unless --api says otherwise.
inline constexpr std::string_view GITHUB_API = "https://api.github.com";

// Which discovered repositories join the mirror list.
struct RepositoryFilter {
    bool skip_forks = false;
    bool skip_archived = false;
    // Shell-style globs on the repository's name; with any include, a name must match one.
    std::vector<std::string> include;
    // A name matching any of these is left out, whatever the includes say.
    std::vector<std::string> exclude;
};

// The repositories a run is to find on GitHub, as given on the command line.
struct DiscoveryOptions {
    // Users or organisations whose repositories are mirrored, in the order given.
    std::vector<std::string> accounts;
    // Users whose starred repositories are mirrored, in the order given.
    std::vector<std::string> starred;
    RepositoryFilter filter;
    // The API's base address, without a trailing slash.
    std::string api{GITHUB_API};

    [[nodiscard]] bool wanted() const { return !accounts.empty() || !starred.empty(); }
};

} // namespace core

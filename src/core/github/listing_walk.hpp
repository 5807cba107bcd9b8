// SPDX-License-Identifier: MIT
#pragma once

// discover_repositories: the walk over every page of the listings the --account and --starred
// names ask for, through the filters.

#include "core/github/discovery_request.hpp"
#include "core/github/github_client.hpp"
#include "core/github/github_listing.hpp"
#include "core/util/result.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace core {

// What one --account or --starred name gave.
struct SourceCount {
    // "the repositories of 'octo'", "the repositories starred by 'octo'"
    std::string description;
    std::size_t found = 0;
    // Left after the filters.
    std::size_t kept = 0;
    // Kept by the filters but left out, private and cloned from another host (not in `kept`).
    std::size_t left_out = 0;
};

// Every repository discovery found and the filters kept, in the order asked and listed.
struct Discovery {
    std::vector<DiscoveredRepository> repositories;
    std::vector<SourceCount> sources;
    // Private repositories the filters kept whose clone address is on another host than the
    // API's: left out, since their mirror would need the GitHub token and it goes nowhere else.
    std::vector<DiscoveredRepository> left_out = {};
};

// Told after every page: pages fetched so far, repositories found so far (before filters).
using DiscoveryProgress = std::function<void(std::size_t pages, std::size_t found)>;

// Lists the repositories of every account (an organisation's with type=all; the token owner's
// own through the authenticated listing, so its private ones are found too; another user's
// public ones), then those starred by every `starred` user, page by page as the API links
// them, and keeps those `options.filter` lets through (but for the private ones cloned from
// another host). A listing whose first page links to its last has its later pages read up to
// PAGES_AT_ONCE at a time, until a rate limit is met: then one at a time. The repositories
// come out in page order all the same, and `progress` is told on the calling thread. The error
// says why discovery stopped, naming what it was listing (for a page that failed, the first
// in page order).
[[nodiscard]] Result<Discovery> discover_repositories(const DiscoveryOptions& options,
                                                      const GitHubClient& client,
                                                      const DiscoveryProgress& progress);

} // namespace core

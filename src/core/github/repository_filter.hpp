// SPDX-License-Identifier: MIT
#pragma once

// keeps: whether a repository found on GitHub passes the filters of the run (forks, archived,
// --include, --exclude).

#include "core/github/discovery_request.hpp"
#include "core/github/github_listing.hpp"

namespace core {

// Whether `filter` lets `repository` into the mirror list. Globs match the whole name, as the
// shell matches file names (`*`, `?`, `[...]`), ignoring case as GitHub does for names.
[[nodiscard]] bool keeps(const RepositoryFilter& filter, const DiscoveredRepository& repository);

} // namespace core

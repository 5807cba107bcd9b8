// SPDX-License-Identifier: MIT
#include "core/github/repository_filter.hpp"

#include <algorithm>
#include <fnmatch.h>

namespace core {
namespace {

// Applies the fork and archive switches first, then the include globs, then the exclude globs, so
// a name that matches both lists is dropped.
bool matches_any(const std::vector<std::string>& globs, const std::string& name) {
    return std::any_of(globs.begin(), globs.end(), [&](const std::string& glob) {
        return fnmatch(glob.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
    });
}

} // namespace

bool keeps(const RepositoryFilter& filter, const DiscoveredRepository& repository) {
    if ((filter.skip_forks && repository.fork) || (filter.skip_archived && repository.archived)) {
        return false;
    }
    // An empty include list admits every name, whereas an empty exclude list drops none.
    if (!filter.include.empty() && !matches_any(filter.include, repository.name)) {
        return false;
    }
    return !matches_any(filter.exclude, repository.name);
}

} // namespace core

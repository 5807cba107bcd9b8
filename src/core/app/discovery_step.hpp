// SPDX-License-Identifier: MIT
#pragma once

// add_discovered_repositories: the run's discovery of repositories on GitHub.

#include "core/argument_parser.hpp"
#include "core/input/mirror_list.hpp"
#include "core/net/http_transport.hpp"

namespace core {

// Finds the repositories `options.discovery` asks for and appends their clone URLs to `list`
// (the private ones whose clone address the GitHub token cannot go to as left out, with why),
// showing progress on a terminal and logging what each name gave. Throws FatalError when it
// fails: nothing is to be sent then.
void add_discovered_repositories(const HttpTransport& transport, const Options& options,
                                 MirrorList& list);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// add_discovered_repositories: the run's discovery of repositories on GitHub and the other
// forges.

#include "core/argument_parser.hpp"
#include "core/input/mirror_list.hpp"
#include "core/net/http_transport.hpp"

namespace core {

// Finds the repositories `options.discovery` asks for, on GitHub and on the forges its addresses
// name (discovery_sources), and appends their clone URLs to `list` in the order of the values
// (the private ones whose clone address is on another host than their forge's, where its token
// cannot go, as left out, with why), showing progress on a terminal and logging what each
// account gave. Throws FatalError when it fails: nothing is to be sent then.
void add_discovered_repositories(const HttpTransport& transport, const Options& options,
                                 MirrorList& list);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// discovery_sources: the --account and --starred values, each with the forge that lists it.

#include "core/argument_parser.hpp"
#include "core/forges/account_address.hpp"
#include "core/forges/forge_kind.hpp"
#include "core/net/http_transport.hpp"

#include <string>
#include <vector>

namespace core {

// One --account or --starred value and where it is listed.
struct DiscoverySource {
    AccountRole role;
    ForgeKind kind;
    // The account's path on its forge ("acme/tools"), a GitHub name as given.
    std::string path;
    // The server's "scheme://host[:port]" and host; both empty for a GitHub account, which is
    // listed at --api's address.
    std::string origin{};
    std::string host{};
};

// Every --account value, then every --starred one, in the order given. A name is a GitHub
// account, and so is an address on github.com or on --api's own server; the forge of any other
// address is known from its host, else asked of its server once (probe_forge), which standard
// error tells once per server. Throws FatalError before anything is sent to Gitea: status 2,
// after the usage, for an address that can name no account on its forge or a server that is no
// forge; 1 for a server that could not be asked.
[[nodiscard]] std::vector<DiscoverySource> discovery_sources(const HttpTransport& transport,
                                                             const Options& options);

} // namespace core

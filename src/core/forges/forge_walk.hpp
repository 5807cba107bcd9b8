// SPDX-License-Identifier: MIT
#pragma once

// list_forge_account: every page of the listing of one account on a GitLab, Gitea or Forgejo
// server, through the filters.

#include "core/forges/account_address.hpp"
#include "core/forges/forge_client.hpp"
#include "core/github/discovery_request.hpp"
#include "core/github/github_listing.hpp"
#include "core/github/listing_walk.hpp"
#include "core/util/result.hpp"

#include <string>
#include <vector>

namespace core {

// One account to list on a forge.
struct ForgeListing {
    AccountRole role;
    // Its path as given, without the host: "acme/tools", or the starring user.
    std::string path;
};

// What one listing gave.
struct ListedAccount {
    SourceCount count;
    // Kept by the filters, each with its `account` set to the listing's path.
    std::vector<DiscoveredRepository> repositories;
    // Private ones kept by the filters whose clone address is on another host than the
    // forge's: left out, since their mirror would need the host's token there.
    std::vector<DiscoveredRepository> left_out;
};

// Lists `listing` on the forge `client` reads, following its pages to the end (GitLab: `Link`'s
// next, else `X-Next-Page`, keyset pages where the server offers them; Gitea: `Link`'s next,
// else the pages `X-Total-Count` counts), and keeps those `filter` lets through. GitLab: a
// group's projects with its subgroups' (not those shared with it), else, for a path of one
// name that is no group, the user's; a user's starred projects. Gitea and Forgejo: an
// organisation's repositories, else the user's; a user's starred ones. `progress` is told the
// listing's pages and repositories found so far after each page. The error says why the
// listing stopped, naming it and the forge.
[[nodiscard]] Result<ListedAccount> list_forge_account(const ForgeClient& client,
                                                       const ForgeListing& listing,
                                                       const RepositoryFilter& filter,
                                                       const DiscoveryProgress& progress);

// `url` with its `page` parameter set to `page`, added when it has none.
[[nodiscard]] std::string with_page(const std::string& url, std::size_t page);

} // namespace core

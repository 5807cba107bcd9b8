// SPDX-License-Identifier: MIT
#pragma once

// parse_gitlab_page and parse_gitea_page: one page of a GitLab or Gitea (and Forgejo) listing
// read into DiscoveredRepository values.

#include "core/github/github_listing.hpp"
#include "core/util/result.hpp"

#include <string_view>
#include <vector>

namespace core {

// The projects of one page of a GitLab v4 listing (a JSON array of project objects), in its
// order. Each needs a `path` (the name) and an http(s) `http_url_to_repo`; `visibility` other
// than "public" (private, internal: seen only by the server's users) makes it private, a
// non-null `forked_from_project` a fork; `archived` is a boolean when present, `description` a
// string when it is one. The error says why the page cannot be used.
[[nodiscard]] Result<std::vector<DiscoveredRepository>> parse_gitlab_page(std::string_view body);

// The repositories of one page of a Gitea or Forgejo listing (a JSON array), in its order.
// Each needs a `name` and an http(s) `clone_url`; `private` or `internal` true makes it
// private; `fork` and `archived` are booleans when present; a mirror is listed as any other.
[[nodiscard]] Result<std::vector<DiscoveredRepository>> parse_gitea_page(std::string_view body);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// path_segment and repository_url: names put into a Gitea API route, each as one path segment.

#include <string>
#include <string_view>

namespace core {

// `text` as one path segment: everything but RFC 3986's unreserved characters encoded, so a
// name can never reach another route.
[[nodiscard]] std::string path_segment(std::string_view text);

// `{git_url}/api/v1/repos/{owner}/{name}`, owner and name percent-encoded; `suffix` (such as
// "/mirror-sync") after them.
[[nodiscard]] std::string repository_url(std::string_view git_url, std::string_view owner,
                                         std::string_view name, std::string_view suffix = {});

} // namespace core

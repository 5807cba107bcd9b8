// SPDX-License-Identifier: MIT
#pragma once

// path_segment: a name put into a Gitea API route as one path segment.

#include <string>
#include <string_view>

namespace core {

// `text` as one path segment: everything but RFC 3986's unreserved characters encoded, so a
// name can never reach another route.
[[nodiscard]] std::string path_segment(std::string_view text);

} // namespace core

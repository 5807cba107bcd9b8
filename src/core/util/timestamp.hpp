// SPDX-License-Identifier: MIT
#pragma once

// parse_rfc3339: the moments Gitea writes into its records (`created_at`), in whole seconds.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace core {

// `2025-01-02T03:04:05Z`, `2025-01-02T04:04:05+01:00` or the same with a fraction of a second
// (dropped), as a moment in UTC; nothing when the text is not such a timestamp. Written by hand:
// libstdc++ 12 has no std::chrono::parse, and strptime knows no zone offsets with a colon.
[[nodiscard]] std::optional<std::chrono::sys_seconds> parse_rfc3339(std::string_view text);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// parse_go_duration and go_duration_text: durations in the notation of Go's time package, which
// Gitea reads and writes (`8h0m0s`), in whole seconds.

#include "core/util/result.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace core {

// A duration such as `8h`, `30m`, `1h30m`, `90s` or `2h45m10s`: whole numbers each followed by
// `h`, `m` or `s`, summed as Go sums them (so `30m1h` is 1h30m), or `0`. Fractions and units
// below a second are refused: nothing ferolan sends them to counts below a second. Also refused
// is a sum Go could not hold (over 2562047h47m16s).
[[nodiscard]] Result<std::chrono::seconds> parse_go_duration(std::string_view text);

// `duration` (not negative) as Go's Duration.String writes it: `8h0m0s`, `30m0s`, `0s`.
[[nodiscard]] std::string go_duration_text(std::chrono::seconds duration);

// `duration` (not negative) in its shortest Go form, zero parts left out: `8h`, `30m`, `1h30m`,
// `0s`; for people to read.
[[nodiscard]] std::string short_duration_text(std::chrono::seconds duration);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// draw_mirror_interval_hours: the one random generator of the process, drawing mirror intervals.

namespace core {

inline constexpr int MIN_MIRROR_INTERVAL_HOURS = 120;
inline constexpr int MAX_MIRROR_INTERVAL_HOURS = 580;

// Draws a mirror interval in whole hours, uniformly from 120 to 580 inclusive, from the one
// process-wide generator (seeded from the system on first use). Safe to call from any thread.
[[nodiscard]] int draw_mirror_interval_hours();

} // namespace core

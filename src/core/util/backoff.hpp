// SPDX-License-Identifier: MIT
#pragma once

// Backoff and pause_unless_stopped: the growing pauses between tries of something that may work
// later, and a pause that a stop ends at once.

#include <algorithm>
#include <chrono>
#include <stop_token>

namespace core {

// Pauses that double from `first` up to `longest`: a server that is busy or restarting is
// asked often at first and then left alone.
class Backoff {
public:
    constexpr Backoff(std::chrono::milliseconds first, std::chrono::milliseconds longest) noexcept
        : next_(first), longest_(longest) {}

    // The pause before the next try.
    [[nodiscard]] constexpr std::chrono::milliseconds next() noexcept {
        const std::chrono::milliseconds pause = std::min(next_, longest_);
        next_ = std::min(next_ * 2, longest_);
        return pause;
    }

private:
    std::chrono::milliseconds next_;
    std::chrono::milliseconds longest_;
};

// Waits for `pause`, or less when `stop` is requested meanwhile; false when it was (before or
// during the pause).
[[nodiscard]] bool pause_unless_stopped(const std::stop_token& stop,
                                        std::chrono::milliseconds pause);

} // namespace core

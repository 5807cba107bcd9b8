// SPDX-License-Identifier: MIT
#pragma once

// ReplySilence: how long a server has let every request end without a reply.

#include <chrono>
#include <mutex>
#include <optional>

namespace core {

// Since when every request to a server has ended without any reply (cut, closed without a byte,
// timed out): a server that accepts connections and closes them answers nothing, and is as far
// out of reach as one that refuses them. Any reply, whatever its status, ends the silence.
// Pure bookkeeping in the caller's time; safe from any thread.
class ReplySilence {
public:
    using Clock = std::chrono::steady_clock;

    // A request got a reply at `at`.
    void replied(Clock::time_point at);
    // A request ended without a reply at `at`.
    void unanswered(Clock::time_point at);
    // Whether requests have gone on ending without a reply, and none with one, for `window`: from
    // the first such end to the latest. A single request cut once, after which nothing more was
    // sent, is no such silence. Never for a zero window.
    [[nodiscard]] bool silent_for(std::chrono::milliseconds window) const;

private:
    mutable std::mutex mutex_;
    // The first and the latest request that ended without a reply since the last that got one.
    std::optional<Clock::time_point> first_unanswered_;
    Clock::time_point last_unanswered_{};
};

} // namespace core

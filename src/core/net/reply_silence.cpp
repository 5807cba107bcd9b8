// SPDX-License-Identifier: MIT
#include "core/net/reply_silence.hpp"

#include <algorithm>

namespace core {

// Tracks a silence as two times under one mutex: a reply clears the first, and the next unanswered
// request sets it again.
void ReplySilence::replied(Clock::time_point /*at*/) {
    const std::scoped_lock lock(mutex_);
    first_unanswered_.reset();
}

void ReplySilence::unanswered(Clock::time_point at) {
    const std::scoped_lock lock(mutex_);
    if (!first_unanswered_) {
        first_unanswered_ = at;
    }
    // Threads may report out of order; an older time must not shorten the span.
    last_unanswered_ = std::max(last_unanswered_, at);
}

bool ReplySilence::silent_for(std::chrono::milliseconds window) const {
    if (window <= std::chrono::milliseconds::zero()) {
        return false;
    }
    const std::scoped_lock lock(mutex_);
    return first_unanswered_ && last_unanswered_ - *first_unanswered_ >= window;
}

} // namespace core

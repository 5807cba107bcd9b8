// SPDX-License-Identifier: MIT
#include "core/run/concurrency_gate.hpp"

namespace core {

bool ConcurrencyGate::admit(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    const bool open =
        changed_.wait(lock, stop, [this] { return closed_ || in_flight_ < limiter_.limit(); });
    // A stop already requested admits no one, room or not: the first stop starts nothing more.
    if (!open || closed_ || stop.stop_requested()) {
        return false;
    }
    ++in_flight_;
    return true;
}

void ConcurrencyGate::leave() {
    {
        const std::scoped_lock lock(mutex_);
        --in_flight_;
    }
    changed_.notify_one();
}

LimiterTicket ConcurrencyGate::sent() {
    const std::scoped_lock lock(mutex_);
    return limiter_.sent(ConcurrencyLimiter::Clock::now());
}

void ConcurrencyGate::ended(const LimiterTicket& ticket, std::optional<SampleEnd> kind) {
    {
        const std::scoped_lock lock(mutex_);
        limiter_.ended(ticket, ConcurrencyLimiter::Clock::now(), kind);
    }
    // The limit may have risen by more than one.
    changed_.notify_all();
}

void ConcurrencyGate::close() {
    {
        const std::scoped_lock lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

std::size_t ConcurrencyGate::limit() const {
    const std::scoped_lock lock(mutex_);
    return limiter_.limit();
}

} // namespace core

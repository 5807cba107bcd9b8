// SPDX-License-Identifier: MIT
#pragma once

// ConcurrencyGate: admits the worker pool's threads to their next entry while fewer are in
// flight than a ConcurrencyLimiter allows (--jobs auto).

#include "core/run/concurrency_limiter.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>

namespace core {

// Safe from any thread. The pool runs more threads than the limit may allow and each waits
// here before it takes an entry, so entries still start in list order, whichever thread is
// admitted.
class ConcurrencyGate {
public:
    ConcurrencyGate(std::size_t ceiling, std::size_t initial) : limiter_(ceiling, initial) {}

    // Waits until one more may be in flight and counts it in; false, at once, once the gate is
    // closed or `stop` is requested: nothing more is to start.
    [[nodiscard]] bool admit(const std::stop_token& stop);
    // One admitted has ended (or took no entry after all).
    void leave();
    // A migration goes out now; give its ticket back to `ended`.
    [[nodiscard]] LimiterTicket sent();
    // The migration of `ticket` ended now: how, or nothing when it never reached the server.
    void ended(const LimiterTicket& ticket, std::optional<SampleEnd> kind);
    // Wakes every waiting thread, and admits none from now on.
    void close();

    // How many may be in flight now.
    [[nodiscard]] std::size_t limit() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    ConcurrencyLimiter limiter_;
    std::size_t in_flight_ = 0;
    bool closed_ = false;
};

// One migration in flight through a gate: ended once, by `end` or, should an exception leave
// first, by the destructor, so that the limiter never counts a migration in flight for good.
class GatedMigration {
public:
    explicit GatedMigration(ConcurrencyGate& gate) : gate_(gate), ticket_(gate.sent()) {}
    ~GatedMigration() { end(std::nullopt); }
    GatedMigration(const GatedMigration&) = delete;
    GatedMigration& operator=(const GatedMigration&) = delete;

    void end(std::optional<SampleEnd> kind) {
        if (!ended_) {
            ended_ = true;
            gate_.ended(ticket_, kind);
        }
    }

private:
    ConcurrencyGate& gate_;
    const LimiterTicket ticket_;
    bool ended_ = false;
};

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// ConcurrencyLimiter: how many migrations --jobs auto keeps in flight, from how the finished ones
// fared.

#include <chrono>
#include <cstddef>
#include <optional>

namespace core {

// How a migration ended, as far as the server's load tells.
enum class SampleEnd {
    // The server answered in its own words: how long it took says how loaded it is.
    ok,
    // A 5xx of Gitea's own: a clone that failed, often for taking too long.
    server_error,
    // 502, 503 or 504: a proxy in front of Gitea gave up waiting.
    proxy_error,
    // No reply came back in time.
    timed_out,
};

// One finished migration: when it was sent, when its outcome was known, and how it ended.
struct LimiterSample {
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point end;
    SampleEnd kind = SampleEnd::ok;
};

// A gradient limiter with additive increase and multiplicative decrease, as TCP Vegas and
// Netflix's gradient limiter do: replies that take longer than they do on an idle server, with
// no more completed per second, mean requests are queueing on the server, so fewer are sent;
// replies as fast as the server's best mean it has room for more. Gitea gives no sign of its
// capacity other than its latency and its failures (a clone past its time-out is a 500, a proxy
// in front of it answers 504), and migrations differ widely in size, so latency is read as a
// mean over a window of completions, against the lowest such mean seen lately.
//
// The limit starts at `initial`, grows by one per completion until the first sign of overload
// (slow start: it doubles per round trip) and then goes straight to limit × baseline/latency
// plus a small queue. Then per window: a failure multiplies it by 3/4; a mean latency above the
// baseline with no more throughput than the window before moves it towards that same target,
// where the server just has work waiting for each slot, but latency alone never takes it below
// `initial`; otherwise it grows by one, or by its square root where no queue shows at all.
// Always within [1, ceiling]. Pure logic, not
// thread-safe; time comes from the samples alone, so it runs in virtual time under test.
class ConcurrencyLimiter {
public:
    using Clock = std::chrono::steady_clock;

    explicit ConcurrencyLimiter(std::size_t ceiling, std::size_t initial);

    // Feeds one finished migration; returns the limit after it.
    std::size_t record(const LimiterSample& sample);

    // How many migrations may be in flight now.
    [[nodiscard]] std::size_t limit() const noexcept;
    [[nodiscard]] std::size_t ceiling() const noexcept { return ceiling_; }
    // Whether the limit still doubles per round trip: no sign of overload yet.
    [[nodiscard]] bool slow_start() const noexcept { return slow_start_; }

private:
    void close_window(Clock::time_point end);
    void set_limit(double limit) noexcept;

    std::size_t ceiling_;
    double limit_;
    // The initial limit: latency alone never brings the limit below it.
    double floor_;
    bool slow_start_ = true;
    // The window of completions being gathered.
    Clock::time_point window_start_{};
    bool window_open_ = false;
    // The limit when the window opened.
    double window_limit_ = 1.0;
    // When the limit was last cut for a failure.
    std::optional<Clock::time_point> last_cut_;
    std::size_t window_samples_ = 0;
    double window_latency_sum_ = 0.0;
    // Completions per second of the window before, 0 before the first.
    double last_throughput_ = 0.0;
    // The lowest mean latency of a window lately, in seconds; 0 before the first.
    double baseline_ = 0.0;
    // The highest limit of the window being gathered, and of the first window.
    double window_peak_ = 0.0;
    double baseline_peak_ = 0.0;
};

} // namespace core

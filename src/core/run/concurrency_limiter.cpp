// SPDX-License-Identifier: MIT
#include "core/run/concurrency_limiter.hpp"

#include <algorithm>
#include <cmath>

namespace core {
namespace {

// Fewer completions than this say too little of the mean latency: migrations differ widely.
constexpr std::size_t SMALLEST_WINDOW = 8;
// How much the baseline may rise per window, so that a lucky window long ago does not hold the
// limit down for good.
constexpr double BASELINE_DRIFT = 1.01;
// Below this gradient, latency has risen past what the spread of sizes explains.
constexpr double SLOW_START_END = 0.8;
constexpr double FULL_SPEED = 0.85;
// More completions per second than the window before, by this much, is a gain.
constexpr double THROUGHPUT_GAIN = 1.05;
constexpr double BACK_OFF = 0.75;

double seconds_between(ConcurrencyLimiter::Clock::time_point from,
                       ConcurrencyLimiter::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

ConcurrencyLimiter::ConcurrencyLimiter(std::size_t ceiling, std::size_t initial)
    : ceiling_(std::max<std::size_t>(ceiling, 1)),
      limit_(static_cast<double>(std::clamp<std::size_t>(initial, 1, ceiling_))) {}

std::size_t ConcurrencyLimiter::limit() const noexcept {
    return static_cast<std::size_t>(limit_);
}

void ConcurrencyLimiter::set_limit(double limit) noexcept {
    limit_ = std::clamp(limit, 1.0, static_cast<double>(ceiling_));
}

std::size_t ConcurrencyLimiter::record(const LimiterSample& sample) {
    if (!window_open_) {
        window_open_ = true;
        window_start_ = sample.start;
    }
    if (sample.kind != SampleEnd::ok) {
        // Once per round trip: the requests sent before the last cut fail together and say
        // nothing of the limit since.
        if (!last_cut_ || sample.start >= *last_cut_) {
            slow_start_ = false;
            set_limit(limit_ * BACK_OFF);
            last_cut_ = sample.end;
            window_open_ = false;
            window_samples_ = 0;
            window_latency_sum_ = 0.0;
        }
        return limit();
    }
    if (slow_start_) {
        set_limit(limit_ + 1.0);
    }
    // Sent before the window opened, it tells of a limit that has changed since.
    if (sample.start < window_start_) {
        return limit();
    }
    ++window_samples_;
    window_latency_sum_ += std::max(seconds_between(sample.start, sample.end), 1e-6);
    if (window_samples_ >= std::max(SMALLEST_WINDOW, limit() / 2)) {
        close_window(sample.end);
    }
    return limit();
}

void ConcurrencyLimiter::close_window(Clock::time_point end) {
    const double samples = static_cast<double>(window_samples_);
    const double latency = window_latency_sum_ / samples;
    const double throughput = samples / std::max(seconds_between(window_start_, end), 1e-6);
    window_start_ = end;
    window_samples_ = 0;
    window_latency_sum_ = 0.0;

    // Halfway down to a lower mean: the lowest of many noisy means would sit below the true one.
    if (baseline_ == 0.0) {
        baseline_ = latency;
    } else if (latency < baseline_) {
        baseline_ = (baseline_ + latency) / 2.0;
    } else {
        baseline_ *= BASELINE_DRIFT;
    }
    const double gradient = std::min(1.0, baseline_ / latency);
    const bool gained = throughput > last_throughput_ * THROUGHPUT_GAIN;
    last_throughput_ = throughput;
    if (slow_start_) {
        if (gradient >= SLOW_START_END) {
            return;
        }
        slow_start_ = false;
    }
    if (gradient >= FULL_SPEED || gained) {
        set_limit(limit_ + 1.0);
        return;
    }
    // Where each slot just has some work waiting: a queue of about the root of the limit.
    const double target = limit_ * gradient + std::sqrt(limit_) / 2.0;
    if (target < limit_) {
        set_limit(std::max(target, limit_ * BACK_OFF));
    }
}

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/run/concurrency_limiter.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace core {
namespace {

// Fewer completions than this say too little of the mean latency: migrations differ widely.
constexpr std::size_t SMALLEST_WINDOW = 8;
// How much the baseline may rise per window, so that a lucky window long ago does not hold the
// limit down for good.
constexpr double BASELINE_DRIFT = 1.005;
// A window this close to the baseline counts as unloaded, and moves the baseline this much.
constexpr double UNLOADED = 1.15;
constexpr double BASELINE_WEIGHT = 0.3;
// Below this gradient, latency has risen past what the spread of sizes explains.
constexpr double SLOW_START_END = 0.8;
constexpr double FULL_SPEED = 0.85;
// Above this, no queue shows at all: the limit grows faster.
constexpr double IDLE = 0.95;
// Below this, requests queue on the server: the limit comes down.
constexpr double OVERLOAD = 0.7;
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
      limit_(static_cast<double>(std::clamp<std::size_t>(initial, 1, ceiling_))), floor_(limit_) {}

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
        window_limit_ = limit_;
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
        // At most double per window: the window has yet to show what the growth did.
        set_limit(std::min(limit_ + 1.0, 2.0 * window_limit_));
    }
    window_peak_ = std::max(window_peak_, limit_);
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
    const auto samples = static_cast<double>(window_samples_);
    const double latency = window_latency_sum_ / samples;
    const double throughput = samples / std::max(seconds_between(window_start_, end), 1e-6);
    window_start_ = end;
    window_limit_ = limit_;
    window_samples_ = 0;
    window_latency_sum_ = 0.0;

    // The mean of the windows that look unloaded: the lowest of many noisy means would sit
    // below the true one and take the spread of sizes for a load. A window with no more in
    // flight than the first one had is no more loaded, whatever its latency, and replaces it:
    // the first one's may be low only for holding the first to finish (the smallest) of those
    // sent together.
    const double peak = std::exchange(window_peak_, limit_);
    if (baseline_ == 0.0) {
        baseline_ = latency;
        baseline_peak_ = peak;
    } else if (peak <= baseline_peak_) {
        baseline_ = latency;
    } else if (latency < baseline_ * UNLOADED) {
        baseline_ += BASELINE_WEIGHT * (latency - baseline_);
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
        // Straight to where the gradient points: the doubling may have gone far past it.
        slow_start_ = false;
        set_limit(std::max(limit_ * gradient + std::sqrt(limit_) / 2.0, floor_));
        return;
    }
    if (gradient >= FULL_SPEED || gained) {
        // Faster where no queue shows at all, as after a cut that went too far.
        set_limit(limit_ + (gradient >= IDLE ? std::sqrt(limit_) : 1.0));
        return;
    }
    if (gradient >= OVERLOAD) {
        return;
    }
    // Where each slot just has some work waiting: a queue of about the root of the limit.
    const double target = limit_ * gradient + std::sqrt(limit_) / 2.0;
    // Never below the start on latency alone: only a failure says the server takes fewer.
    if (target < limit_) {
        set_limit(std::max({target, limit_ * BACK_OFF, std::min(limit_, floor_)}));
    }
}

} // namespace core

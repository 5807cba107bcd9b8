// SPDX-License-Identifier: MIT
#include "core/run/concurrency_limiter.hpp"

#include <algorithm>
#include <new>

namespace core {
namespace {

// While the estimate grows, the limit follows this multiple of it: room for the estimate to
// double within a round (BBR's startup gain is 2.89).
constexpr double STARTUP_GAIN = 2.5;
// A round grows the estimate by less than this: the server is full, the startup is over.
constexpr double ROUND_GROWTH = 1.25;
// So is it as soon as a migration ran with this many times the estimate in flight: the server ran
// each at half speed at most, and a whole round at such a load is what draws a proxy's 504s.
constexpr double CROWDED = 2.0;
// The fewest completions the estimate must rest on before it can end the startup that way.
constexpr std::size_t CROWDED_EVIDENCE = 8;
// Then the limit is this multiple of the estimate, plus a half so that rounding it down to whole
// migrations does not wear it down round after round.
constexpr double HEADROOM = 1.15;
constexpr double ROUNDING = 0.5;
// Once the startup is over, the limit never exceeds this multiple of the estimate it ended with:
// a list whose repositories shrink, or a repository smaller than any seen before, reads as spare
// capacity that latency alone cannot tell from a server being overloaded, and an overloaded
// Gitea fails clones where one held below its capacity only takes longer.
constexpr double SETTLED_CAP = 1.5;
// The fewest completions the estimate is taken over, and how many per estimated slot: enough to
// hold a repository about as small as the quickest ever seen.
constexpr std::size_t SHORTEST_HISTORY = 64;
constexpr double HISTORY_PER_SLOT = 2.0;
// A round during the startup, in completions per estimated slot, and its fewest completions.
constexpr double ROUND_PER_SLOT = 0.5;
constexpr double SHORTEST_ROUND = 8.0;
constexpr double BACK_OFF = 0.75;
// A proxy's 504 is the one sign that cannot come from a large repository alone on a server run
// within its capacity: the level that drew it is not tried again soon. Its cap grows back by one
// only after this many rounds without failures, where other failures' caps grow back each round.
constexpr std::size_t PROXY_CAP_ROUNDS = 4;
// Migrations per group, and how much slower than the base a group that did not queue must be to
// become the new base.
constexpr std::uint64_t GROUP = 8;
constexpr double LARGER_REPOSITORIES = 3.0;
// With weights: a clone's fixed cost, in typical weights. A clone costs more than its size tells
// (the repository's row, the first fetch's round trips), and were the work the weight alone, the
// small repository whose size the listing overstates most would become the base. Neither that
// cost nor the listing's error is known; a quarter did best on the family where the fixed cost is
// a tenth of a typical clone, and gains nothing where it is a quarter (bench/README.md, "With
// sizes known").
constexpr double FIXED_COST_SHARE = 0.25;

} // namespace

ConcurrencyLimiter::ConcurrencyLimiter(std::size_t ceiling, std::size_t initial)
    : ceiling_(std::max<std::size_t>(ceiling, 1)),
      limit_(static_cast<double>(std::clamp<std::size_t>(initial, 1, ceiling_))), floor_(limit_),
      failure_cap_(static_cast<double>(ceiling_)), proxy_cap_(failure_cap_) {}

std::size_t ConcurrencyLimiter::limit() const noexcept {
    return static_cast<std::size_t>(limit_);
}

void ConcurrencyLimiter::set_limit(double limit) noexcept {
    limit_ = std::clamp(limit, 1.0, static_cast<double>(ceiling_));
}

double ConcurrencyLimiter::seconds(Clock::time_point time) const noexcept {
    return std::chrono::duration<double>(time - origin_.value_or(time)).count();
}

void ConcurrencyLimiter::advance(double now) noexcept {
    if (now > last_event_) {
        load_ += static_cast<double>(in_flight_) * (now - last_event_);
        last_event_ = now;
    }
}

LimiterTicket ConcurrencyLimiter::sent(Clock::time_point now,
                                       std::optional<double> weight) noexcept {
    if (!origin_) {
        origin_ = now;
    }
    advance(seconds(now));
    ++in_flight_;
    const std::uint64_t sequence = next_sequence_++;
    try {
        ++groups_[sequence / GROUP].open;
    } catch (const std::bad_alloc&) {
        // Memory ran out: this group goes untracked and tells nothing of larger repositories.
    }
    if (static_cast<double>(in_flight_) > quiet_level()) {
        last_above_quiet_ = sequence;
    }
    if (weight) {
        weights_sent_ += std::max(*weight, 0.0);
        ++weighted_sent_;
    }
    return {.sequence = sequence, .sent = now, .load_at_send = load_, .weight = weight};
}

void ConcurrencyLimiter::close_group(std::uint64_t sequence, std::optional<double> latency,
                                     bool failed) noexcept {
    const std::uint64_t index = sequence / GROUP;
    const auto found = groups_.find(index);
    if (found == groups_.end()) {
        return;
    }
    Group& group = found->second;
    --group.open;
    group.failed = group.failed || failed;
    if (latency && (group.quickest == 0.0 || *latency < group.quickest)) {
        group.quickest = *latency;
    }
    const std::uint64_t first = index * GROUP;
    if (group.open > 0 || first + GROUP > next_sequence_) {
        return;
    }
    // The whole group ran with no more in flight than the server was shown to take: nothing of it
    // queued, so its quickest latency is the server's own for repositories of today's size.
    const bool did_not_queue = !last_above_quiet_ || *last_above_quiet_ < first;
    if (did_not_queue && !group.failed && group.quickest > LARGER_REPOSITORIES * base_) {
        base_ = group.quickest;
        // The capacity the startup found still holds, but what it read as the most the server
        // could take was measured against the old base: no upper cap from it.
        uncapped_ = true;
    }
    groups_.erase(found);
}

std::size_t ConcurrencyLimiter::ended(const LimiterTicket& ticket, Clock::time_point now,
                                      std::optional<SampleEnd> kind) noexcept {
    if (!origin_) {
        origin_ = ticket.sent;
    }
    const double end = seconds(now);
    advance(end);
    in_flight_ -= std::min<std::size_t>(in_flight_, 1);
    const double latency = std::max(end - seconds(ticket.sent), 1e-6);
    const bool answered = kind == SampleEnd::ok;
    const double work = answered ? work_of(ticket) : 1.0;
    close_group(ticket.sequence, answered ? std::optional(latency / work) : std::nullopt,
                kind.has_value() && !answered);
    if (!kind) {
        return limit();
    }
    if (!answered) {
        failed(ticket, end, *kind);
        return limit();
    }
    completed((load_ - ticket.load_at_send) / latency, latency / work);
    return limit();
}

double ConcurrencyLimiter::work_of(const LimiterTicket& ticket) noexcept {
    if (!ticket.weight || !every_weight_) {
        if (weighing()) {
            // Latencies over work and plain ones do not compare: the base is found anew.
            base_ = 0.0;
            recent_.clear();
        }
        every_weight_ = false;
        return 1.0;
    }
    any_weight_ = true;
    const double weight = std::max(*ticket.weight, 0.0);
    double typical = typical_weight_;
    if (typical <= 0.0) {
        typical = weighted_sent_ > 0 ? weights_sent_ / static_cast<double>(weighted_sent_) : weight;
    }
    // A repository of no size still costs its clone's fixed part.
    return std::max(FIXED_COST_SHARE * typical + weight, 1e-9);
}

void ConcurrencyLimiter::failed(const LimiterTicket& ticket, double now, SampleEnd kind) noexcept {
    // Once per round trip: the migrations sent before the last cut fail together and say nothing
    // of the limit since.
    if (last_cut_ && seconds(ticket.sent) < *last_cut_) {
        return;
    }
    last_cut_ = now;
    // The estimate of a startup cut short says little of the capacity: no cap from it, the cuts
    // hold the limit.
    slow_start_ = false;
    round_completions_ = 0;
    calm_rounds_ = 0;
    failure_cap_ = std::max(1.0, limit_ * BACK_OFF);
    if (kind == SampleEnd::proxy_error) {
        proxy_cap_ = std::min(proxy_cap_, failure_cap_);
    }
    set_limit(failure_cap_);
}

double ConcurrencyLimiter::quiet_level() const noexcept {
    return std::max(floor_, settled_capacity_);
}

void ConcurrencyLimiter::completed(double in_flight, double latency) noexcept {
    // Once the server is full, a repository smaller than any seen comes back slowed by the load,
    // and taken for the base it would make every later one look loaded: only the startup, and
    // the groups that did not queue, set the base.
    if (base_ == 0.0 || (slow_start_ && latency < base_)) {
        base_ = latency;
    }
    try {
        recent_.push_back({in_flight, latency});
    } catch (const std::bad_alloc&) {
        // Memory ran out: the estimate goes on without this completion.
        return;
    }
    const auto history =
        std::max(SHORTEST_HISTORY, static_cast<std::size_t>(HISTORY_PER_SLOT * capacity_));
    while (recent_.size() > history) {
        recent_.pop_front();
    }
    capacity_ = 0.0;
    for (const Completion& completion : recent_) {
        capacity_ = std::max(capacity_, completion.in_flight * base_ / completion.latency);
    }
    ++round_completions_;
    const auto ceiling = static_cast<double>(ceiling_);
    if (slow_start_) {
        if (recent_.size() >= CROWDED_EVIDENCE && in_flight >= CROWDED * capacity_) {
            end_startup();
            return;
        }
        set_limit(std::max(limit_, std::min(STARTUP_GAIN * capacity_, ceiling)));
        if (static_cast<double>(round_completions_) >=
            std::max(SHORTEST_ROUND, ROUND_PER_SLOT * capacity_)) {
            round_completions_ = 0;
            if (capacity_ >= ROUND_GROWTH * round_best_) {
                round_best_ = capacity_;
            } else {
                end_startup();
            }
        }
        return;
    }
    // A round without failures: the cap after a cut grows back by one, the cap of a 504 more
    // slowly.
    if (static_cast<double>(round_completions_) >= std::max(SHORTEST_ROUND, capacity_)) {
        round_completions_ = 0;
        failure_cap_ = std::min(failure_cap_ + 1.0, ceiling);
        if (++calm_rounds_ % PROXY_CAP_ROUNDS == 0) {
            proxy_cap_ = std::min(proxy_cap_ + 1.0, ceiling);
        }
    }
    double held = HEADROOM * capacity_ + ROUNDING;
    if (settled_capacity_ > 0.0) {
        // Neither a list whose repositories grow nor one whose repositories shrink moves the
        // server's capacity, yet latency alone reads the first as a loaded server and the second
        // as spare room: the limit stays between what the startup found and a multiple of it.
        held = std::max(held, settled_capacity_);
        // Sizes known, a list of shrinking repositories no longer reads as spare room.
        if (!uncapped_ && !weighing()) {
            held = std::min(held, SETTLED_CAP * settled_capacity_);
        }
    }
    const double cap = std::min(failure_cap_, proxy_cap_);
    set_limit(std::max(std::min(held, cap), std::min(floor_, cap)));
}

void ConcurrencyLimiter::end_startup() noexcept {
    slow_start_ = false;
    settled_capacity_ = std::max(capacity_, floor_);
}

} // namespace core

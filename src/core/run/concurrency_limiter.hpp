// SPDX-License-Identifier: MIT
#pragma once

// ConcurrencyLimiter: how many migrations --jobs auto keeps in flight, from how the finished ones
// fared.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

namespace core {

// Where --jobs auto starts: today's fixed default would overload a small server at once, and
// the first migrations, sent while so few are in flight, tell how quick the server is alone.
inline constexpr std::size_t FIRST_AUTO_LIMIT = 4;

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

// One migration the limiter counted in flight: handed out by `sent`, given back to `ended`.
struct LimiterTicket {
    std::uint64_t sequence = 0;
    std::chrono::steady_clock::time_point sent{};
    // The limiter's count of migrations in flight, summed over time, when this one was sent.
    double load_at_send = 0.0;
    // What the caller knew of the repository's size, in any unit proportional to it.
    std::optional<double> weight;
};

// The scheme of TCP BBR, applied to migrations instead of packets. Gitea tells nothing of its
// capacity but through latency and failures, and a migration's latency is mostly the size of its
// repository, so latency alone cannot tell a loaded server from a large repository. What one
// migration can prove is a lower bound: it spent `latency` with `n` migrations in flight on
// average, and a migration as small as the quickest ever seen would have taken `base`; so the
// server ran at least n × base / latency of them at full speed. The largest such bound over the
// last few dozen completions is the capacity estimate (BBR's bottleneck bandwidth times its
// round-trip propagation time): the smallest repositories among them bring it close to the true
// capacity once the server is full, and no queue can inflate it. The last 64 completions, or twice
// the estimate if more: fewer would lose the estimate to a stretch of large repositories.
//
// The limit starts at `initial` and, while the estimate still grows by a quarter per round
// (about half the estimate in completions), follows 2.5 times it, as BBR's startup does, until a
// round grows it less or a migration ran with twice the estimate in flight; then it stays at 1.15
// times the estimate plus a half: each of the server's slots has a little work waiting, far from
// where clones slow each other down. The base is the quickest latency of the startup: later, a
// repository smaller than any seen comes back slowed by the load, and would make every other one
// look loaded. What the startup found also bounds the limit both ways, as latency alone reads a
// list whose repositories grow as a loaded server and one whose repositories shrink as spare
// room: it never falls below the startup's estimate nor, until the repositories are shown to
// have grown, rises above 1.5 times it. A 5xx, a proxy's 502/503/504 or a request with no reply
// caps the limit at three quarters of what it was, once per round trip; the cap grows back by one
// per round without failures, that of a proxy's timeout by one every 4 rounds, as only load draws
// one from a server whose clones each end in time alone. Latency alone never takes the limit
// below `initial`; a whole group of 8 migrations that ran with no more in flight than `initial`
// or the startup's estimate, much slower than the base, means the repositories became larger:
// its quickest one becomes the new base, and the upper bound goes.
//
// A migration sent with a weight (its repository's size, in a unit of the caller's) is judged by
// its latency over its work, the weight plus a clone's fixed cost (a share of the typical weight:
// `expect_weights`, else the mean of those sent), instead of by its latency alone: the base, the
// bounds and the groups then compare repositories of any size, so the quickest migration stands
// for the least loaded one, not for the smallest repository, and a list of shrinking
// repositories no longer reads as spare room: the upper bound the startup sets goes (its floor
// stays). That holds while every migration has come back with a weight; the first without one
// takes the limiter back to plain latencies, the base found anew. Without weights nothing of this
// runs.
//
// Always within [1, ceiling]. Pure logic, not thread-safe; time comes from the caller, so it runs
// in virtual time under test.
class ConcurrencyLimiter {
public:
    using Clock = std::chrono::steady_clock;

    explicit ConcurrencyLimiter(std::size_t ceiling, std::size_t initial);

    // One more migration goes out at `now`, with its repository's size when known. Neither call
    // throws: with memory gone, the limiter learns less, and the migration's outcome is not lost
    // to it.
    [[nodiscard]] LimiterTicket sent(Clock::time_point now,
                                     std::optional<double> weight = std::nullopt) noexcept;
    // The migration of `ticket` ended at `now`: how, or nothing when it never reached the server.
    // Returns the limit after it.
    std::size_t ended(const LimiterTicket& ticket, Clock::time_point now,
                      std::optional<SampleEnd> kind) noexcept;

    // The typical weight of the migrations to come (their mean), when the caller knows them all:
    // a clone's fixed cost is taken as a share of it; else of the mean of those sent so far.
    void expect_weights(double typical) noexcept { typical_weight_ = typical; }

    // How many migrations may be in flight now.
    [[nodiscard]] std::size_t limit() const noexcept;
    [[nodiscard]] std::size_t ceiling() const noexcept { return ceiling_; }
    // Whether the limit still follows a growing estimate: no sign of the server's capacity yet.
    [[nodiscard]] bool slow_start() const noexcept { return slow_start_; }
    // How many migrations the server is estimated to run at full speed; 0 before any came back.
    [[nodiscard]] double capacity() const noexcept { return capacity_; }

private:
    // A completion: the migrations in flight on average during it, and its latency in seconds
    // (over its work, with weights).
    struct Completion {
        double in_flight;
        double latency;
    };
    // Eight consecutive migrations, to tell whether the repositories became larger.
    struct Group {
        std::size_t open = 0;
        double quickest = 0.0;
        bool failed = false;
    };

    [[nodiscard]] double seconds(Clock::time_point time) const noexcept;
    void advance(double now) noexcept;
    void close_group(std::uint64_t sequence, std::optional<double> latency, bool failed) noexcept;
    void failed(const LimiterTicket& ticket, double now, SampleEnd kind) noexcept;
    void completed(double in_flight, double latency) noexcept;
    // The work a migration of `ticket` stood for, its weight noted: 1 without weights.
    [[nodiscard]] double work_of(const LimiterTicket& ticket) noexcept;
    // Whether latencies are taken over work: every migration so far came back with a weight.
    [[nodiscard]] bool weighing() const noexcept { return any_weight_ && every_weight_; }
    void set_limit(double limit) noexcept;
    void end_startup() noexcept;
    [[nodiscard]] double quiet_level() const noexcept;

    std::size_t ceiling_;
    double limit_;
    // The initial limit: latency alone never takes the limit below it.
    double floor_;
    bool slow_start_ = true;
    std::optional<Clock::time_point> origin_;
    // Migrations in flight, and their count summed over time up to `last_event_`.
    std::size_t in_flight_ = 0;
    double load_ = 0.0;
    double last_event_ = 0.0;
    std::uint64_t next_sequence_ = 0;
    // The last send that took the count in flight above `quiet_level()` (the initial limit, or
    // the capacity the startup found): groups sent before it cannot tell the server's own latency.
    std::optional<std::uint64_t> last_above_quiet_;
    std::map<std::uint64_t, Group> groups_;
    // The quickest latency seen, in seconds (over its work, with weights); 0 before the first.
    double base_ = 0.0;
    std::deque<Completion> recent_;
    double capacity_ = 0.0;
    // The estimate when the startup ended (at least the initial limit): the limit stays at
    // least this, and within a multiple of it until `uncapped_`, from then on.
    double settled_capacity_ = 0.0;
    // Whether a group showed the repositories grew since the startup.
    bool uncapped_ = false;
    // Completions since the last round ended, and the estimate that last grew by a quarter.
    std::size_t round_completions_ = 0;
    double round_best_ = 0.0;
    // After a failure: the limit may not exceed this until it has grown back, by one a round.
    double failure_cap_;
    // After a proxy's 504: the same, growing back by one every few rounds.
    double proxy_cap_;
    // Rounds without failures since the last cut.
    std::size_t calm_rounds_ = 0;
    std::optional<double> last_cut_;
    // Whether some migration came back with a weight, and whether every one did.
    bool any_weight_ = false;
    bool every_weight_ = true;
    // The typical weight the caller gave, or 0; the weights sent so far, summed, and their count.
    double typical_weight_ = 0.0;
    double weights_sent_ = 0.0;
    std::size_t weighted_sent_ = 0;
};

} // namespace core

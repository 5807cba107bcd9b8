// SPDX-License-Identifier: MIT
#include "core/run/concurrency_limiter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using core::ConcurrencyLimiter;
using core::SampleEnd;
using Clock = ConcurrencyLimiter::Clock;
using Seconds = std::chrono::duration<double>;
using namespace std::chrono_literals;

// A loaded server in virtual time, as bench/loaded_gitea.cpp models it: `slots` clones run at
// full speed; with n > slots in flight each goes slots/n as fast, and slower still for the
// overhead of the n - slots waiting. A proxy answers 504 after `proxy_timeout` seconds while
// the clone goes on (the client then holds its slot until the clone ends, as ferolan's lookups
// do); a clone past `clone_limit` seconds fails with a 500.
struct LoadedServer {
    std::size_t slots = 1;
    double overhead = 0.1;
    // Or, instead, the server's throughput falls by this share of the slots' rate for each clone
    // beyond them (bench/limiter_family.cpp's harshest slowdown).
    double falling = 0.0;
    double proxy_timeout = 30.0;
    double clone_limit = 60.0;
};

struct RunResult {
    double seconds = 0.0;
    std::size_t failures = 0;
    std::size_t lowest_limit = SIZE_MAX;
    std::size_t highest_limit = 0;
    // The most in flight once the startup was over and as many had completed as were then in
    // flight.
    std::size_t settled_in_flight = 0;
    // The mean limit over the second half of the completions.
    double settled_limit = 0.0;
    double settled_sum = 0.0;
    std::size_t settled_count = 0;

    void note_limit(std::size_t limit, bool second_half) {
        lowest_limit = std::min(lowest_limit, limit);
        highest_limit = std::max(highest_limit, limit);
        if (second_half) {
            settled_sum += static_cast<double>(limit);
            ++settled_count;
            settled_limit = settled_sum / static_cast<double>(settled_count);
        }
    }
};

constexpr double STEP = 0.002;

struct Clone {
    double work;
    double sent;
    core::LimiterTicket ticket;
    bool answered_504 = false;
};

// How fast each of `in_flight` clones goes, 1 being full speed.
double speed_of(const LoadedServer& server, std::size_t in_flight) {
    const auto n = static_cast<double>(in_flight);
    const auto k = static_cast<double>(server.slots);
    const double beyond = std::max(0.0, n - k);
    if (server.falling > 0.0) {
        return std::min(1.0, k / n) * std::max(0.05, 1.0 - server.falling * beyond);
    }
    return std::min(1.0, k / n) / (1.0 + server.overhead * beyond / k);
}

// Moves `clone` on by one step at `speed`; how it ended, if it did by `now`.
std::optional<SampleEnd> advance(const LoadedServer& server, Clone& clone, double speed,
                                 double now) {
    clone.work -= speed * STEP;
    const double age = now - clone.sent;
    if (clone.work <= 0) {
        return clone.answered_504 ? SampleEnd::proxy_error : SampleEnd::ok;
    }
    if (age > server.clone_limit) {
        return SampleEnd::server_error;
    }
    if (age > server.proxy_timeout) {
        clone.answered_504 = true;
    }
    return std::nullopt;
}

Clock::time_point at(double seconds) {
    return Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
}

// How the list is laid out: repositories of 0.1 to 1 s (log-uniform, fixed seed), the first
// `small_first` a tenth of that size, every `tiny_every`-th a hundredth of it from the
// `tiny_from`-th on, or all sorted largest or smallest first. With `sizes_known`, each is sent
// with its size as a listing would give it: its clone time in KB at 1000 KB/s, off by a
// lognormal share (σ 0.3), while each clone also costs 0.05 s more that the size does not tell.
struct Listing {
    std::size_t entries = 500;
    std::size_t small_first = 0;
    std::size_t tiny_every = 0;
    std::size_t tiny_from = 0;
    bool largest_first = false;
    bool smallest_first = false;
    bool sizes_known = false;
};

constexpr double CLONE_OVERHEAD = 0.05;

std::vector<double> durations_of(const Listing& listing) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> exponent(std::log(0.1), std::log(1.0));
    std::vector<double> durations;
    for (std::size_t i = 0; i < listing.entries; ++i) {
        const bool tiny =
            listing.tiny_every > 0 && i >= listing.tiny_from && i % listing.tiny_every == 0;
        const double scale = i < listing.small_first ? 0.1 : tiny ? 0.01 : 1.0;
        durations.push_back(scale * std::exp(exponent(random)));
    }
    if (listing.largest_first) {
        std::sort(durations.begin(), durations.end(), std::greater<>());
    }
    if (listing.smallest_first) {
        std::sort(durations.begin(), durations.end());
    }
    return durations;
}

// What the limiter is told of each repository's size, in list order: none unless known.
std::vector<std::optional<double>> weights_of(const Listing& listing,
                                              const std::vector<double>& durations) {
    std::vector<std::optional<double>> weights(durations.size());
    if (listing.sizes_known) {
        std::mt19937 random(11);
        std::lognormal_distribution<double> noise(0.0, 0.3);
        for (std::size_t i = 0; i < durations.size(); ++i) {
            weights[i] = 1000.0 * durations[i] * noise(random);
        }
    }
    return weights;
}

// Once the startup of `limiter` (if any) is over and the migrations in flight then have come
// back, the most in flight from there on.
void note_settled(const ConcurrencyLimiter* limiter, std::size_t done, std::size_t in_flight,
                  std::optional<std::size_t>& settled_after, RunResult& result) {
    if (limiter != nullptr && !settled_after && !limiter->slow_start()) {
        settled_after = done + in_flight;
    }
    if (settled_after && done >= *settled_after) {
        result.settled_in_flight = std::max(result.settled_in_flight, in_flight);
    }
}

// Mirrors the repositories of `listing` on `server` with the limit of `limiter` in flight, or
// `fixed` when it is not 0.
RunResult run(const LoadedServer& server, const Listing& listing, ConcurrencyLimiter* limiter,
              std::size_t fixed = 0) {
    std::vector<double> durations = durations_of(listing);
    const std::vector<std::optional<double>> weights = weights_of(listing, durations);
    if (listing.sizes_known) {
        for (double& duration : durations) {
            duration += CLONE_OVERHEAD;
        }
    }
    const std::size_t entries = durations.size();
    std::vector<Clone> in_flight;
    std::size_t next = 0;
    std::size_t done = 0;
    double now = 0.0;
    RunResult result;
    std::optional<std::size_t> settled_after;
    while (done < entries) {
        const std::size_t limit = limiter != nullptr ? limiter->limit() : fixed;
        while (next < entries && in_flight.size() < limit) {
            in_flight.push_back({.work = durations[next],
                                 .sent = now,
                                 .ticket = limiter != nullptr
                                               ? limiter->sent(at(now), weights[next])
                                               : core::LimiterTicket{}});
            ++next;
        }
        note_settled(limiter, done, in_flight.size(), settled_after, result);
        const double speed = speed_of(server, in_flight.size());
        now += STEP;
        for (auto clone = in_flight.begin(); clone != in_flight.end();) {
            const std::optional<SampleEnd> end = advance(server, *clone, speed, now);
            if (!end) {
                ++clone;
                continue;
            }
            result.failures += *end != SampleEnd::ok ? 1 : 0;
            if (limiter != nullptr) {
                result.note_limit(limiter->ended(clone->ticket, at(now), *end),
                                  done >= entries / 2);
            }
            ++done;
            clone = in_flight.erase(clone);
        }
    }
    result.seconds = now;
    return result;
}

// The time of the best fixed limit, swept.
double best_fixed_seconds(const LoadedServer& server, const Listing& listing) {
    double best = 1e9;
    for (std::size_t jobs = 1; jobs <= 3 * server.slots; ++jobs) {
        best = std::min(best, run(server, listing, nullptr, jobs).seconds);
    }
    return best;
}

TEST(ConcurrencyLimiter, keeps_near_the_capacity_of_a_loaded_server) {
    for (const std::size_t slots : {4U, 8U, 12U, 24U, 32U}) {
        SCOPED_TRACE(testing::Message() << slots << " slots");
        const LoadedServer server{.slots = slots};
        ConcurrencyLimiter limiter(64, 4);
        const RunResult result = run(server, Listing{}, &limiter);
        const double best = best_fixed_seconds(server, Listing{});
        EXPECT_LE(result.seconds, best * 1.2) << "best fixed " << best;
        EXPECT_EQ(result.failures, 0U);
        const auto k = static_cast<double>(slots);
        EXPECT_GE(result.settled_limit, 0.8 * k);
        EXPECT_LE(result.settled_limit, 1.5 * k + 2.0);
    }
}

TEST(ConcurrencyLimiter, a_list_that_starts_with_small_repositories_does_not_hold_it_down) {
    // The quickest latency then comes from a repository ten times smaller than the rest, so every
    // later one looks slowed tenfold and the estimate falls to the start; only a group sent with
    // no more in flight than at the start shows the repositories grew, and the limit climbs back
    // from there, hence the wider bound.
    for (const std::size_t slots : {12U, 32U}) {
        SCOPED_TRACE(testing::Message() << slots << " slots");
        const LoadedServer server{.slots = slots};
        ConcurrencyLimiter limiter(64, 4);
        const Listing listing{.small_first = 16};
        const RunResult result = run(server, listing, &limiter);
        const double best = best_fixed_seconds(server, listing);
        EXPECT_LE(result.seconds, best * 2.0) << "best fixed " << best;
        EXPECT_GE(result.settled_limit, 0.7 * static_cast<double>(slots));
    }
}

TEST(ConcurrencyLimiter, holds_below_twice_the_capacity_when_repositories_shrink_down_the_list) {
    // Largest first: each migration comes back quicker than the one before, which latency alone
    // cannot tell from spare capacity, and on a server whose throughput falls with every clone
    // beyond its slots, running more costs time for all. The limit stays within a multiple of
    // what the startup found.
    struct Case {
        LoadedServer server;
        double time_bound = 0.0;
    };
    for (const Case& test :
         {Case{{.slots = 8, .falling = 0.02}, 1.3}, Case{{.slots = 16, .falling = 0.02}, 1.5},
          Case{{.slots = 8, .overhead = 0.1}, 1.3}}) {
        SCOPED_TRACE(testing::Message()
                     << test.server.slots << " slots, falling " << test.server.falling);
        const Listing listing{.largest_first = true};
        ConcurrencyLimiter limiter(64, 4);
        const RunResult result = run(test.server, listing, &limiter);
        EXPECT_LE(result.settled_in_flight, 2 * test.server.slots);
        EXPECT_GT(result.settled_in_flight, 0U);
        const double best = best_fixed_seconds(test.server, listing);
        EXPECT_LE(result.seconds, best * test.time_bound) << "best fixed " << best;
    }
}

TEST(ConcurrencyLimiter, a_repository_smaller_than_any_seen_does_not_wear_the_limit_down) {
    // Once the server is full, a repository far smaller than any before comes back quicker than
    // the quickest seen, yet slowed by the load; were it taken for the base, every later one
    // would look loaded and the limit would fall towards the start.
    for (const std::size_t slots : {12U, 32U}) {
        SCOPED_TRACE(testing::Message() << slots << " slots");
        const LoadedServer server{.slots = slots};
        const Listing listing{.tiny_every = 50, .tiny_from = 100};
        ConcurrencyLimiter limiter(64, 4);
        const RunResult result = run(server, listing, &limiter);
        const double best = best_fixed_seconds(server, listing);
        EXPECT_LE(result.seconds, best * 1.2) << "best fixed " << best;
        EXPECT_GE(result.settled_limit, 0.8 * static_cast<double>(slots));
    }
}

TEST(ConcurrencyLimiter, with_sizes_known_small_repositories_first_do_not_hold_it_down) {
    // Smallest first, plain latencies read as a server ever more loaded (about 1.23 times the
    // best fixed time on both servers below); over each one's work, the base is the least loaded
    // migration whatever its size, and the limit finds the capacity. A list in random order
    // stays near the best as well.
    struct Case {
        LoadedServer server;
        Listing listing;
        double time_bound = 0.0;
    };
    for (const Case& test :
         {Case{{.slots = 32}, {.smallest_first = true, .sizes_known = true}, 1.15},
          Case{{.slots = 16, .falling = 0.02}, {.smallest_first = true, .sizes_known = true}, 1.2},
          Case{{.slots = 12}, {.sizes_known = true}, 1.15}}) {
        SCOPED_TRACE(testing::Message() << test.server.slots << " slots, smallest first "
                                        << test.listing.smallest_first);
        ConcurrencyLimiter limiter(64, 4);
        const RunResult result = run(test.server, test.listing, &limiter);
        const double best = best_fixed_seconds(test.server, test.listing);
        EXPECT_LE(result.seconds, best * test.time_bound) << "best fixed " << best;
        EXPECT_EQ(result.failures, 0U);
        EXPECT_LE(result.settled_in_flight, 2 * test.server.slots);
    }
}

TEST(ConcurrencyLimiter, weights_all_alike_change_nothing) {
    // The same work for every migration: latencies over it compare as the latencies themselves.
    const LoadedServer server{.slots = 12};
    ConcurrencyLimiter plain(64, 4);
    ConcurrencyLimiter weighted(64, 4);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> latency(0.1, 1.0);
    std::vector<std::pair<core::LimiterTicket, core::LimiterTicket>> in_flight;
    double now = 0.0;
    for (int i = 0; i < 400; ++i) {
        while (in_flight.size() < plain.limit()) {
            in_flight.emplace_back(plain.sent(at(now)), weighted.sent(at(now), 250.0));
        }
        now += latency(random) * std::max(1.0, static_cast<double>(in_flight.size()) /
                                                   static_cast<double>(server.slots));
        const auto [first, second] = in_flight.front();
        in_flight.erase(in_flight.begin());
        const std::size_t expected = plain.ended(first, at(now), SampleEnd::ok);
        ASSERT_EQ(weighted.ended(second, at(now), SampleEnd::ok), expected) << "completion " << i;
    }
}

TEST(ConcurrencyLimiter, after_a_proxy_timeout_grows_back_more_slowly_than_after_a_server_error) {
    // A 504 is the proxy's sign that the level was too high, whatever the repositories: quick
    // completions after it, as on an idle server, take the limit back towards that level only
    // slowly, where a 5xx, which a broken repository also draws, leaves it to grow back sooner.
    struct Case {
        SampleEnd failure;
        std::size_t highest_after_64;
    };
    const Clock::time_point t0{};
    for (const Case& test : {Case{SampleEnd::proxy_error, 32}, Case{SampleEnd::server_error, 38}}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(test.failure));
        ConcurrencyLimiter limiter(64, 40);
        const core::LimiterTicket failing = limiter.sent(t0);
        EXPECT_EQ(limiter.ended(failing, t0 + 3s, test.failure), 30U);
        std::size_t highest = 0;
        for (int i = 0; i < 64; ++i) {
            const Clock::time_point start = t0 + 4s + std::chrono::seconds(i);
            const core::LimiterTicket quick = limiter.sent(start);
            highest = std::max(highest, limiter.ended(quick, start + 100ms, SampleEnd::ok));
        }
        EXPECT_EQ(highest, test.highest_after_64);
    }
}

TEST(ConcurrencyLimiter, backs_off_once_per_round_trip_on_each_kind_of_failure) {
    const Clock::time_point t0{};
    for (const SampleEnd failure :
         {SampleEnd::server_error, SampleEnd::proxy_error, SampleEnd::timed_out}) {
        ConcurrencyLimiter limiter(64, 40);
        ASSERT_TRUE(limiter.slow_start());
        const core::LimiterTicket first = limiter.sent(t0);
        const core::LimiterTicket second = limiter.sent(t0 + 1s);
        EXPECT_EQ(limiter.ended(first, t0 + 10s, failure), 30U);
        EXPECT_FALSE(limiter.slow_start());
        // Sent before the cut: it failed for the limit of then.
        EXPECT_EQ(limiter.ended(second, t0 + 11s, failure), 30U);
        // Sent after it: the lower limit is still too high.
        const core::LimiterTicket third = limiter.sent(t0 + 12s);
        EXPECT_EQ(limiter.ended(third, t0 + 20s, failure), 22U);
    }
}

TEST(ConcurrencyLimiter, learns_nothing_from_a_migration_that_never_reached_the_server) {
    const Clock::time_point t0{};
    ConcurrencyLimiter limiter(64, 4);
    for (int i = 0; i < 20; ++i) {
        const core::LimiterTicket ticket = limiter.sent(t0 + std::chrono::seconds(i));
        EXPECT_EQ(limiter.ended(ticket, t0 + std::chrono::seconds(i) + 500ms, std::nullopt), 4U);
    }
    EXPECT_TRUE(limiter.slow_start());
    EXPECT_EQ(limiter.capacity(), 0.0);
}

TEST(ConcurrencyLimiter, stays_between_one_and_its_ceiling) {
    // A server that never fills: the limit climbs to the ceiling and no further.
    ConcurrencyLimiter limiter(16, 4);
    const RunResult result = run(LoadedServer{.slots = 1000}, Listing{}, &limiter);
    EXPECT_LE(result.highest_limit, 16U);
    EXPECT_EQ(limiter.limit(), 16U);
    const Clock::time_point t0 = at(result.seconds + 1.0);
    for (int i = 0; i < 100; ++i) {
        const core::LimiterTicket ticket = limiter.sent(t0 + std::chrono::seconds(i));
        EXPECT_GE(
            limiter.ended(ticket, t0 + std::chrono::seconds(i) + 500ms, SampleEnd::server_error),
            1U);
    }
    EXPECT_EQ(limiter.limit(), 1U);
    EXPECT_EQ(ConcurrencyLimiter(0, 0).limit(), 1U);
    EXPECT_EQ(ConcurrencyLimiter(5, 100).limit(), 5U);
}

} // namespace

// SPDX-License-Identifier: MIT
// limiter-orders: ferolan's --jobs auto limiter (core::ConcurrencyLimiter) on the model of
// bench/loaded_gitea.cpp in virtual time, for the benchmark's own list and for many random
// orders of repository sizes: how far each is from the best fixed --jobs, and which draw 504s.
// bench/concurrency.py measures the real program on one list; this shows how much that one list
// says (bench/README.md).
//
// usage: limiter-orders [--orders N] [--capacities 4,12,32] [--entries N] [--small-first N]
//                       [--sizes-known] [--clone-overhead S]
//   --sizes-known     the limiter is told each repository's size as it is sent, as limiter-family
//                     tells it (its clone time alone in KB at 1000 KB/s, off by a lognormal σ 0.3),
//                     and each clone costs S seconds more (0.02) that the size does not tell.
//   --clone-overhead  that fixed cost per clone, with or without sizes known (0 without).

#include "clone_duration.hpp"
#include "core/run/concurrency_limiter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using core::ConcurrencyLimiter;
using core::LimiterTicket;
using core::SampleEnd;

// bench/loaded_gitea.cpp's defaults, and its tick.
constexpr double OVERHEAD = 0.1;
constexpr double PROXY_TIMEOUT = 2.0;
constexpr double CLONE_LIMIT = 4.0;
constexpr double SHORTEST = 0.05;
constexpr double LONGEST = 0.5;
constexpr double STEP = 0.002;
// --jobs auto's default ceiling.
constexpr std::size_t CEILING = 64;
// --sizes-known, as in bench/limiter_family.cpp.
constexpr double KB_PER_SECOND = 1000.0;
constexpr double WEIGHT_NOISE = 0.3;
constexpr double KNOWN_SIZES_OVERHEAD = 0.02;

// A list: each repository's clone time, and what the limiter is told of its size (none when the
// sizes are not known).
struct Listing {
    std::vector<double> durations;
    std::vector<double> weights;
};

struct Clone {
    double work;
    double sent;
    LimiterTicket ticket;
    bool answered_504 = false;
};

struct Run {
    double seconds = 0.0;
    // 504s and 500s, as loaded-gitea counts them.
    std::size_t errors = 0;
};

ConcurrencyLimiter::Clock::time_point at(double seconds) {
    return ConcurrencyLimiter::Clock::time_point{} +
           std::chrono::duration_cast<ConcurrencyLimiter::Clock::duration>(
               std::chrono::duration<double>(seconds));
}

// Mirrors the repositories of `listing` on `slots`, with `fixed` in flight, or the limiter's
// limit when `fixed` is 0.
Run mirror(const Listing& listing, double slots, std::size_t fixed) {
    const std::vector<double>& durations = listing.durations;
    const std::vector<double>& weights = listing.weights;
    std::optional<ConcurrencyLimiter> limiter;
    if (fixed == 0) {
        limiter.emplace(CEILING, core::FIRST_AUTO_LIMIT);
        if (!weights.empty()) {
            double sum = 0.0;
            for (const double weight : weights) {
                sum += weight;
            }
            limiter->expect_weights(sum / static_cast<double>(weights.size()));
        }
    }
    std::vector<Clone> in_flight;
    std::size_t next = 0;
    std::size_t done = 0;
    double now = 0.0;
    Run run;
    while (done < durations.size()) {
        const std::size_t limit = limiter ? limiter->limit() : fixed;
        while (next < durations.size() && in_flight.size() < limit) {
            const std::optional<double> weight =
                weights.empty() ? std::nullopt : std::optional(weights[next]);
            in_flight.push_back(
                {.work = durations[next],
                 .sent = now,
                 .ticket = limiter ? limiter->sent(at(now), weight) : LimiterTicket{}});
            ++next;
        }
        const auto n = static_cast<double>(in_flight.size());
        const double speed =
            std::min(1.0, slots / n) / (1.0 + OVERHEAD * std::max(0.0, n - slots) / slots);
        now += STEP;
        for (auto clone = in_flight.begin(); clone != in_flight.end();) {
            clone->work -= speed * STEP;
            const double age = now - clone->sent;
            std::optional<SampleEnd> end;
            if (clone->work <= 0.0) {
                end = clone->answered_504 ? SampleEnd::proxy_error : SampleEnd::ok;
            } else if (age > CLONE_LIMIT) {
                end = clone->answered_504 ? SampleEnd::proxy_error : SampleEnd::server_error;
                run.errors += clone->answered_504 ? 0 : 1;
            } else if (age > PROXY_TIMEOUT && !clone->answered_504) {
                clone->answered_504 = true;
                ++run.errors;
            }
            if (!end) {
                ++clone;
                continue;
            }
            if (limiter) {
                limiter->ended(clone->ticket, at(now), end);
            }
            ++done;
            clone = in_flight.erase(clone);
        }
    }
    run.seconds = now;
    return run;
}

// auto against the fastest fixed value without errors among bench/concurrency.py's sweep.
struct Comparison {
    double ratio;
    std::size_t errors;
};

Comparison compare(const Listing& durations, double slots) {
    double best = 0.0;
    for (const double factor : {0.5, 0.75, 1.0, 1.25, 1.5, 2.0}) {
        const auto jobs = std::max<std::size_t>(1, std::lround(slots * factor));
        const Run fixed = mirror(durations, slots, jobs);
        if (fixed.errors == 0 && (best == 0.0 || fixed.seconds < best)) {
            best = fixed.seconds;
        }
    }
    const Run automatic = mirror(durations, slots, 0);
    return {automatic.seconds / best, automatic.errors};
}

std::vector<double> listed_order(std::size_t entries, std::size_t small_first) {
    std::vector<double> durations;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::string name = "repo-" + std::to_string(i);
        durations.push_back(bench::clone_duration(name, 1, SHORTEST, LONGEST) *
                            (i < small_first ? 0.1 : 1.0));
    }
    return durations;
}

std::vector<double> random_order(std::size_t entries, std::size_t small_first, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> exponent(std::log(SHORTEST), std::log(LONGEST));
    std::vector<double> durations;
    for (std::size_t i = 0; i < entries; ++i) {
        durations.push_back(std::exp(exponent(random)) * (i < small_first ? 0.1 : 1.0));
    }
    return durations;
}

// What the limiter is told of the sizes, and each clone's fixed cost.
struct Knowledge {
    bool sizes_known = false;
    double clone_overhead = 0.0;
};

Listing known(std::vector<double> durations, const Knowledge& knowledge, unsigned seed) {
    Listing listing;
    if (knowledge.sizes_known) {
        std::mt19937_64 random(seed ^ 0x5eedULL);
        std::lognormal_distribution<double> noise(0.0, WEIGHT_NOISE);
        for (const double duration : durations) {
            listing.weights.push_back(KB_PER_SECOND * duration * noise(random));
        }
    }
    for (double& duration : durations) {
        duration += knowledge.clone_overhead;
    }
    listing.durations = std::move(durations);
    return listing;
}

std::vector<double> capacities_of(std::string_view list) {
    std::vector<double> capacities;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        capacities.push_back(std::atof(std::string(list.substr(0, comma)).c_str()));
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
    return capacities;
}

} // namespace

int main(int argc, char** argv) {
    unsigned orders = 60;
    std::size_t entries = 500;
    std::size_t small_first = 0;
    std::vector<double> capacities{4, 8, 12, 20, 32, 48};
    Knowledge knowledge;
    std::optional<double> clone_overhead;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--sizes-known") {
            knowledge.sizes_known = true;
            --i;
            continue;
        }
        if (i + 1 == argc) {
            std::fprintf(stderr, "limiter-orders: %s needs a value\n", argv[i]);
            return 2;
        }
        const char* value = argv[i + 1];
        if (option == "--clone-overhead") {
            clone_overhead = std::atof(value);
        } else if (option == "--orders") {
            orders = static_cast<unsigned>(std::atoi(value));
        } else if (option == "--entries") {
            entries = static_cast<std::size_t>(std::atol(value));
        } else if (option == "--small-first") {
            small_first = static_cast<std::size_t>(std::atol(value));
        } else if (option == "--capacities") {
            capacities = capacities_of(value);
        } else {
            std::fprintf(stderr, "limiter-orders: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    knowledge.clone_overhead =
        clone_overhead.value_or(knowledge.sizes_known ? KNOWN_SIZES_OVERHEAD : 0.0);
    std::printf("| slots | benchmark's list | %u random orders: mean | worst | orders with errors "
                "|\n|---:|---:|---:|---:|---:|\n",
                orders);
    for (const double slots : capacities) {
        const Comparison listed =
            compare(known(listed_order(entries, small_first), knowledge, 0), slots);
        double sum = 0.0;
        double worst = 0.0;
        unsigned with_errors = 0;
        for (unsigned seed = 1; seed <= orders; ++seed) {
            const Comparison random =
                compare(known(random_order(entries, small_first, seed), knowledge, seed), slots);
            sum += random.ratio;
            worst = std::max(worst, random.ratio);
            with_errors += random.errors > 0 ? 1 : 0;
        }
        std::printf("| %g | %.3f%s | %.3f | %.3f | %u |\n", slots, listed.ratio,
                    listed.errors > 0 ? " (errors)" : "", sum / orders, worst, with_errors);
    }
    return 0;
}

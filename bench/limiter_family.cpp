// SPDX-License-Identifier: MIT
// limiter-family: ferolan's --jobs auto limiter (core::ConcurrencyLimiter) in virtual time on a
// family of loaded servers, not one: clone sizes of several distributions in several list
// orders, several ways for clones beyond the capacity to slow each other down, capacities from
// 2 to 64 slots, with a proxy's 504 after P seconds and a failed clone after T, as
// bench/loaded_gitea.cpp has them. For each member: the best fixed --jobs (every value from 1 to
// three times the capacity), auto's time against it, the 504s and failed clones of both, and the
// most auto had in flight once it had settled (bench/README.md).
//
// usage: limiter-family [--entries N] [--seed N] [--capacities 2,4,8] [--misses] [--sizes-known]
//                       [--clone-overhead S] [--weight-noise SIGMA]
//   --misses          only the members that miss: slower than 1.15 times the best fixed value,
//                     more than one 504 or failure beyond the best's, or more than twice the
//                     capacity in flight once settled.
//   --sizes-known     the limiter is told each repository's size as it is sent: its clone time
//                     alone, in KB at 1000 KB/s, times a lognormal noise of σ SIGMA (0.3); each
//                     clone then also costs S seconds (0.02) that the size does not tell.
//   --clone-overhead  that fixed cost per clone, with or without sizes known (0 without).

#include "core/run/concurrency_limiter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using core::ConcurrencyLimiter;
using core::LimiterTicket;
using core::SampleEnd;

// bench/loaded_gitea.cpp's proxy timeout and clone limit.
constexpr double PROXY_TIMEOUT = 2.0;
constexpr double CLONE_LIMIT = 4.0;
// Every distribution has the mean of the benchmark's log-uniform one (0.05 to 0.5 s), and no
// clone takes longer than this on its own: alone, each ends before the proxy gives up.
constexpr double MEAN = 0.45 / 2.302585092994046;
constexpr double LONGEST_ALONE = 1.5;
// --jobs auto's default ceiling.
constexpr std::size_t CEILING = 64;
// What counts as holding.
constexpr double TIME_BOUND = 1.15;
constexpr std::size_t EXTRA_ERRORS = 1;
constexpr double SETTLED_BOUND = 2.0;
// --sizes-known: the size a listing gives, in KB for a second of clone alone (the client knows
// neither this rate nor the fixed cost of a clone), its noise, and that fixed cost by default.
constexpr double KB_PER_SECOND = 1000.0;
constexpr double WEIGHT_NOISE = 0.3;
constexpr double KNOWN_SIZES_OVERHEAD = 0.02;

// What the limiter is told of the sizes, and what each clone costs beyond its size.
struct Knowledge {
    bool sizes_known = false;
    double weight_noise = WEIGHT_NOISE;
    double clone_overhead = 0.0;
};

enum class Sizes { log_uniform, lognormal, pareto };
enum class Order { random, small_first, large_first };
enum class Slowdown { none, overhead, falling };

struct Distribution {
    Sizes kind;
    // σ of a lognormal, α of a Pareto.
    double shape = 0.0;
};

struct Member {
    Distribution sizes;
    Order order;
    Slowdown slowdown;
    double slots;
};

std::string name_of(const Distribution& sizes) {
    char text[48];
    switch (sizes.kind) {
    case Sizes::log_uniform:
        return "log-uniform 0.05–0.5 s";
    case Sizes::lognormal:
        std::snprintf(text, sizeof text, "lognormal σ %.2g", sizes.shape);
        return text;
    case Sizes::pareto:
        std::snprintf(text, sizeof text, "Pareto α %.2g", sizes.shape);
        return text;
    }
    return {};
}

const char* name_of(Order order) {
    switch (order) {
    case Order::random:
        return "random";
    case Order::small_first:
        return "small first";
    case Order::large_first:
        return "large first";
    }
    return "";
}

const char* name_of(Slowdown slowdown) {
    switch (slowdown) {
    case Slowdown::none:
        return "none";
    case Slowdown::overhead:
        return "bench's";
    case Slowdown::falling:
        return "−2 %/clone";
    }
    return "";
}

std::vector<double> durations_of(const Distribution& sizes, Order order, std::size_t entries,
                                 unsigned seed) {
    std::mt19937_64 random(seed);
    std::vector<double> durations;
    for (std::size_t i = 0; i < entries; ++i) {
        double duration = 0.0;
        switch (sizes.kind) {
        case Sizes::log_uniform:
            duration = std::exp(
                std::uniform_real_distribution<double>(std::log(0.05), std::log(0.5))(random));
            break;
        case Sizes::lognormal: {
            const double sigma = sizes.shape;
            duration = std::lognormal_distribution<double>(std::log(MEAN) - sigma * sigma / 2.0,
                                                           sigma)(random);
            break;
        }
        case Sizes::pareto: {
            const double alpha = sizes.shape;
            const double least = MEAN * (alpha - 1.0) / alpha;
            const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
            duration = least / std::pow(1.0 - u, 1.0 / alpha);
            break;
        }
        }
        durations.push_back(std::min(duration, LONGEST_ALONE));
    }
    if (order == Order::small_first) {
        std::sort(durations.begin(), durations.end());
    } else if (order == Order::large_first) {
        std::sort(durations.begin(), durations.end(), std::greater<>());
    }
    return durations;
}

// How fast each of `n` clones goes, 1 being a slot's full speed.
double speed_of(Slowdown slowdown, double slots, double n) {
    const double shared = std::min(1.0, slots / n);
    const double beyond = std::max(0.0, n - slots);
    switch (slowdown) {
    case Slowdown::none:
        return shared;
    case Slowdown::overhead:
        // bench/loaded_gitea.cpp's: the thrashing of the ones that wait.
        return shared / (1.0 + 0.1 * beyond / slots);
    case Slowdown::falling:
        // The server's throughput falls by 2 % of the slots' rate per clone beyond them, to a
        // twentieth at worst.
        return shared * std::max(0.05, 1.0 - 0.02 * beyond);
    }
    return shared;
}

struct Clone {
    double work;
    double sent;
    LimiterTicket ticket;
    bool answered_504 = false;
};

struct Run {
    double seconds = 0.0;
    std::size_t proxy_errors = 0;
    std::size_t failures = 0;
    std::size_t peak = 0;
    // The most in flight once the limiter settled: its startup over and as many migrations
    // completed since as were in flight then, or the last three quarters of the list when the
    // startup never ends.
    std::size_t settled_peak = 0;

    [[nodiscard]] std::size_t errors() const { return proxy_errors + failures; }
};

ConcurrencyLimiter::Clock::time_point at(double seconds) {
    return ConcurrencyLimiter::Clock::time_point{} +
           std::chrono::duration_cast<ConcurrencyLimiter::Clock::duration>(
               std::chrono::duration<double>(seconds));
}

// Mirrors repositories of the given clone durations with `fixed` in flight, or the limiter's
// limit when `fixed` is 0. Exact in virtual time: the speed changes only when a clone is sent or
// ends, so the run goes from one such event, 504 or failure to the next.
// `weights`, when not empty, are told to the limiter with each migration.
Run mirror(const Member& member, const std::vector<double>& durations,
           const std::vector<double>& weights, std::size_t fixed) {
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
    std::optional<std::size_t> settled_after;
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
        run.peak = std::max(run.peak, in_flight.size());
        if (limiter && !settled_after && !limiter->slow_start()) {
            settled_after = done + in_flight.size();
        }
        const bool settled = fixed != 0 || (settled_after && done >= *settled_after) ||
                             (!settled_after && done >= durations.size() / 4);
        if (settled) {
            run.settled_peak = std::max(run.settled_peak, in_flight.size());
        }
        const double speed =
            speed_of(member.slowdown, member.slots, static_cast<double>(in_flight.size()));
        double step = std::numeric_limits<double>::infinity();
        for (const Clone& clone : in_flight) {
            step = std::min(step, clone.work / speed);
            step = std::min(step, clone.sent + CLONE_LIMIT - now);
            if (!clone.answered_504) {
                step = std::min(step, clone.sent + PROXY_TIMEOUT - now);
            }
        }
        step = std::max(step, 0.0);
        now += step;
        for (auto clone = in_flight.begin(); clone != in_flight.end();) {
            clone->work -= speed * step;
            const double age = now - clone->sent;
            std::optional<SampleEnd> end;
            if (clone->work <= 1e-12) {
                end = clone->answered_504 ? SampleEnd::proxy_error : SampleEnd::ok;
            } else if (age >= CLONE_LIMIT - 1e-12) {
                end = clone->answered_504 ? SampleEnd::proxy_error : SampleEnd::server_error;
                ++run.failures;
            } else if (age >= PROXY_TIMEOUT - 1e-12 && !clone->answered_504) {
                clone->answered_504 = true;
                ++run.proxy_errors;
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

struct Verdict {
    std::size_t best_jobs = 0;
    Run best;
    Run automatic;
    [[nodiscard]] double ratio() const { return automatic.seconds / best.seconds; }
    [[nodiscard]] bool holds(double slots) const {
        return ratio() <= TIME_BOUND &&
               automatic.proxy_errors <= best.proxy_errors + EXTRA_ERRORS &&
               automatic.failures <= best.failures + EXTRA_ERRORS &&
               static_cast<double>(automatic.settled_peak) <= SETTLED_BOUND * slots;
    }
};

// The best fixed value is the fastest among those with the fewest 504s and failures.
Verdict judge(const Member& member, const std::vector<double>& durations,
              const std::vector<double>& weights) {
    Verdict verdict;
    const auto highest = std::max<std::size_t>(8, static_cast<std::size_t>(3.0 * member.slots));
    for (std::size_t jobs = 1; jobs <= highest; ++jobs) {
        const Run fixed = mirror(member, durations, {}, jobs);
        if (verdict.best_jobs == 0 || fixed.errors() < verdict.best.errors() ||
            (fixed.errors() == verdict.best.errors() && fixed.seconds < verdict.best.seconds)) {
            verdict.best_jobs = jobs;
            verdict.best = fixed;
        }
    }
    verdict.automatic = mirror(member, durations, weights, 0);
    return verdict;
}

// What a listing would say of each repository's size, in list order: its clone time alone at
// KB_PER_SECOND, off by a lognormal share. None unless the sizes are known.
std::vector<double> weights_of(const std::vector<double>& durations, const Knowledge& knowledge,
                               unsigned seed) {
    std::vector<double> weights;
    if (!knowledge.sizes_known) {
        return weights;
    }
    std::mt19937_64 random(seed ^ 0x5eedULL);
    std::lognormal_distribution<double> noise(0.0, knowledge.weight_noise);
    for (const double duration : durations) {
        weights.push_back(KB_PER_SECOND * duration * noise(random));
    }
    return weights;
}

// The clone times with a clone's fixed cost added.
std::vector<double> with_overhead(std::vector<double> durations, const Knowledge& knowledge) {
    for (double& duration : durations) {
        duration += knowledge.clone_overhead;
    }
    return durations;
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
    std::size_t entries = 500;
    unsigned seed = 1;
    bool misses_only = false;
    Knowledge knowledge;
    std::optional<double> clone_overhead;
    std::vector<double> capacities{2, 4, 8, 16, 32, 64};
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--misses") {
            misses_only = true;
            continue;
        }
        if (option == "--sizes-known") {
            knowledge.sizes_known = true;
            continue;
        }
        if (i + 1 == argc) {
            std::fprintf(stderr, "limiter-family: %s needs a value\n", argv[i]);
            return 2;
        }
        const char* value = argv[++i];
        if (option == "--entries") {
            entries = static_cast<std::size_t>(std::atol(value));
        } else if (option == "--seed") {
            seed = static_cast<unsigned>(std::atoi(value));
        } else if (option == "--capacities") {
            capacities = capacities_of(value);
        } else if (option == "--clone-overhead") {
            clone_overhead = std::atof(value);
        } else if (option == "--weight-noise") {
            knowledge.weight_noise = std::atof(value);
        } else {
            std::fprintf(stderr, "limiter-family: unknown option %s\n", argv[i - 1]);
            return 2;
        }
    }
    knowledge.clone_overhead =
        clone_overhead.value_or(knowledge.sizes_known ? KNOWN_SIZES_OVERHEAD : 0.0);
    const std::vector<Distribution> distributions{{Sizes::log_uniform},     {Sizes::lognormal, 0.5},
                                                  {Sizes::lognormal, 0.75}, {Sizes::lognormal, 1.0},
                                                  {Sizes::lognormal, 1.5},  {Sizes::pareto, 1.5}};
    std::printf("| sizes | order | beyond K | K | best fixed `-j` | its s | auto s | ratio | 504s "
                "auto (best) | failed auto (best) | peak settled (all) | holds |\n"
                "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    std::size_t members = 0;
    std::size_t holding = 0;
    double worst = 0.0;
    for (const Distribution& sizes : distributions) {
        for (const Order order : {Order::random, Order::small_first, Order::large_first}) {
            const std::vector<double> sizes_alone = durations_of(sizes, order, entries, seed);
            const std::vector<double> weights = weights_of(sizes_alone, knowledge, seed);
            const std::vector<double> durations = with_overhead(sizes_alone, knowledge);
            for (const Slowdown slowdown :
                 {Slowdown::none, Slowdown::overhead, Slowdown::falling}) {
                for (const double slots : capacities) {
                    const Member member{sizes, order, slowdown, slots};
                    const Verdict verdict = judge(member, durations, weights);
                    const bool holds = verdict.holds(slots);
                    ++members;
                    holding += holds ? 1 : 0;
                    worst = std::max(worst, verdict.ratio());
                    if (misses_only && holds) {
                        continue;
                    }
                    std::printf("| %s | %s | %s | %g | %zu | %.2f | %.2f | %.3f | %zu (%zu) | %zu "
                                "(%zu) | %zu (%zu) | %s |\n",
                                name_of(sizes).c_str(), name_of(order), name_of(slowdown), slots,
                                verdict.best_jobs, verdict.best.seconds, verdict.automatic.seconds,
                                verdict.ratio(), verdict.automatic.proxy_errors,
                                verdict.best.proxy_errors, verdict.automatic.failures,
                                verdict.best.failures, verdict.automatic.settled_peak,
                                verdict.automatic.peak, holds ? "yes" : "**no**");
                }
            }
        }
    }
    std::printf("\n%zu of %zu members hold; the worst time ratio is %.3f.\n", holding, members,
                worst);
    return 0;
}

// SPDX-License-Identifier: MIT
#pragma once

// How long the model of a loaded Gitea takes to clone a repository on its own: drawn from the
// repository's name with a fixed seed, so that every run and every machine agree
// (bench/loaded_gitea.cpp, bench/limiter_orders.cpp).

#include <cmath>
#include <cstdint>
#include <random>
#include <string_view>

namespace bench {

// Log-uniform between `shortest` and `longest` seconds.
inline double clone_duration(std::string_view name, std::uint64_t seed, double shortest,
                             double longest) {
    // FNV-1a of the name: std::hash differs between standard libraries.
    std::uint64_t hash = 1469598103934665603ULL ^ seed;
    for (const char c : name) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    std::mt19937_64 random(hash);
    std::uniform_real_distribution<double> exponent(std::log(shortest), std::log(longest));
    return std::exp(exponent(random));
}

} // namespace bench

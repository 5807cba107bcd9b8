// SPDX-License-Identifier: MIT
#include "core/util/random_interval.hpp"

#include <mutex>
#include <random>

namespace core {

int draw_mirror_interval_hours() {
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> hours(MIN_MIRROR_INTERVAL_HOURS, MAX_MIRROR_INTERVAL_HOURS);
    const std::scoped_lock lock(mutex);
    return hours(generator);
}

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/run/outcome.hpp"

#include "core/utils.hpp"

#include <spdlog/logger.h>

namespace core {

void log_outcome(const Outcome& outcome) {
    // Only an outcome that could not even be described (memory ran out) has no text.
    if (outcome.record.empty()) {
        return;
    }
    switch (outcome.record_level.value_or(kind_traits(outcome.kind).level)) {
    case RecordLevel::info:
        logger().info(outcome.record);
        return;
    case RecordLevel::error:
        logger().error(outcome.record);
        return;
    case RecordLevel::none:
        return;
    }
}

} // namespace core

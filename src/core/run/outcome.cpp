// SPDX-License-Identifier: MIT
#include "core/run/outcome.hpp"

#include "core/utils.hpp"

#include <spdlog/logger.h>

namespace core {

std::string_view outcome_kind_name(OutcomeKind kind) noexcept {
    switch (kind) {
    case OutcomeKind::created:
        return "created";
    case OutcomeKind::already_exists:
        return "already_exists";
    case OutcomeKind::refused:
        return "refused";
    case OutcomeKind::server_error:
        return "server_error";
    case OutcomeKind::unreachable:
        return "unreachable";
    case OutcomeKind::unknown:
        return "unknown";
    case OutcomeKind::not_started:
        return "not_started";
    }
    return "unknown";
}

void log_outcome(const Outcome& outcome) {
    // Only an outcome that could not even be described (memory ran out) has no text.
    if (outcome.record.empty()) {
        return;
    }
    switch (outcome.kind) {
    case OutcomeKind::created:
        logger().info(outcome.record);
        return;
    case OutcomeKind::not_started:
        return;
    case OutcomeKind::already_exists:
    case OutcomeKind::refused:
    case OutcomeKind::server_error:
    case OutcomeKind::unreachable:
    case OutcomeKind::unknown:
        logger().error(outcome.record);
        return;
    }
}

} // namespace core

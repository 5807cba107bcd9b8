// SPDX-License-Identifier: MIT
#include "core/outcome/run_refusal.hpp"

#include <string_view>

#include <fmt/format.h>

namespace core {

std::string refusal_record(const RunRefusal& refusal, std::size_t not_attempted) {
    const std::string_view rest = not_attempted == 1 ? "repository was" : "repositories were";
    if (!refusal.server_url.empty()) {
        return fmt::format("The Gitea server at {} cannot be reached: {}. {} {} not attempted.",
                           refusal.server_url, refusal.reason, not_attempted, rest);
    }
    if (refusal.reason.empty()) {
        return fmt::format("Gitea refused {} (status {}) without giving a reason. {} {} not "
                           "attempted.",
                           refusal.what, refusal.status_code, not_attempted, rest);
    }
    return fmt::format("Gitea refused {}: {}. {} {} not attempted.", refusal.what, refusal.reason,
                       not_attempted, rest);
}

} // namespace core

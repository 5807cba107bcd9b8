// SPDX-License-Identifier: MIT
#include "core/outcome/run_refusal.hpp"

#include <string_view>

#include <fmt/format.h>

namespace core {

std::string refusal_record(const RunRefusal& refusal, std::size_t not_attempted) {
    const std::string_view rest = not_attempted == 1 ? "repository was" : "repositories were";
    if (refusal.server_url) {
        return fmt::format("The Gitea server at {} cannot be reached: {}. {} {} not attempted.",
                           *refusal.server_url, refusal.reason, not_attempted, rest);
    }
    if (refusal.reason.empty()) {
        const std::string status =
            refusal.status ? fmt::format(" (status {})", *refusal.status) : std::string();
        return fmt::format("Gitea refused {}{} without giving a reason. {} {} not attempted.",
                           refusal.what, status, not_attempted, rest);
    }
    return fmt::format("Gitea refused {}: {}. {} {} not attempted.", refusal.what, refusal.reason,
                       not_attempted, rest);
}

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/cli/group_template.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace core {

// Validates a group value that may hold the owner placeholder and expands it per account; both
// steps match the placeholder as exact text, so the expansion of a checked group holds no brace
// except one the account itself brings.
Result<void> check_group_template(std::string_view group) {
    for (std::size_t at = 0; at < group.size(); ++at) {
        if (group.substr(at).starts_with(OWNER_PLACEHOLDER)) {
            // The loop's own ++at takes the last step: in "{owner}-x", at goes from 0 to 6 here
            // and then to 7, the '-'.
            at += OWNER_PLACEHOLDER.size() - 1;
            continue;
        }
        if (group[at] == '{' || group[at] == '}') {
            const std::size_t end = group[at] == '{' ? group.find('}', at) : std::string_view::npos;
            const std::string_view what = group[at] == '}' ? group.substr(at, 1)
                                          : end != std::string_view::npos
                                              ? group.substr(at, end - at + 1)
                                              : group.substr(at);
            return Error{fmt::format("the group holds '{}': the only placeholder it may hold is {}",
                                     what, OWNER_PLACEHOLDER)};
        }
    }
    return {};
}

bool holds_owner_placeholder(std::string_view group) noexcept {
    return group.find(OWNER_PLACEHOLDER) != std::string_view::npos;
}

std::string fill_group(std::string_view group, std::string_view account) {
    std::string owner_part(account);
    std::replace(owner_part.begin(), owner_part.end(), '/', '-');
    std::string filled;
    for (std::size_t at = 0; at < group.size();) {
        const std::size_t found = group.find(OWNER_PLACEHOLDER, at);
        // When no placeholder is left, found - at is a huge count, which substr cuts to the rest
        // of the text, so the tail is copied before the loop ends.
        filled += group.substr(at, found - at);
        if (found == std::string_view::npos) {
            break;
        }
        filled += owner_part;
        at = found + OWNER_PLACEHOLDER.size();
    }
    return filled;
}

} // namespace core

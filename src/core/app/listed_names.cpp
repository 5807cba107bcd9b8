// SPDX-License-Identifier: MIT
#include "core/app/listed_names.hpp"

#include "core/gitea/repository_name.hpp"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

namespace core {

// Twice the requests rounded up to a power of two, so 5 requests get 16 slots: the mask in slot_of
// needs that size, and the half or more left empty ends its probing.
ListedNames::ListedNames(const MigrationPlan& plan)
    : plan_(plan), table_(std::bit_ceil(std::max<std::size_t>(plan.requests.size() * 2, 2)), EMPTY),
      next_(plan.requests.size(), EMPTY) {
    for (std::size_t index = 0; index < plan.requests.size(); ++index) {
        if (plan.left_out(index) || !plan.requests[index].name_holder()) {
            continue;
        }
        // A later entry of the same name goes to the head of the chain: with 2 and 5 alike, the
        // slot holds 5 and next_[5] is 2.
        std::uint32_t& first = table_[slot_of(key_of(index))];
        next_[index] = first;
        first = static_cast<std::uint32_t>(index);
    }
}

std::size_t ListedNames::slot_of(std::string_view key) const {
    const std::size_t mask = table_.size() - 1;
    // Linear probing, wrapping at the table's end; keys are rebuilt from the plan for comparison,
    // as the table stores indices alone.
    for (std::size_t slot = std::hash<std::string_view>()(key) & mask;; slot = (slot + 1) & mask) {
        if (table_[slot] == EMPTY || key_of(table_[slot]) == key) {
            return slot;
        }
    }
}

std::string ListedNames::key_of(std::size_t index) const {
    const MigrationRequest& request = plan_.requests[index];
    return compared_name(
        fmt::format("{}/{}", request.name_holder().value_or(""), request.repo_name()));
}

bool ListedNames::contains(std::string_view compared_full_name) const {
    return table_[slot_of(compared_full_name)] != EMPTY;
}

// Calls `each` from the highest index down; the name must already be in compared form.
void ListedNames::for_each(std::string_view compared_full_name,
                           const std::function<void(std::size_t)>& each) const {
    for (std::uint32_t index = table_[slot_of(compared_full_name)]; index != EMPTY;
         index = next_[index]) {
        each(index);
    }
}

} // namespace core

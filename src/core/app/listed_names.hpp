// SPDX-License-Identifier: MIT
#pragma once

// ListedNames: the plan's requests by the full name an owner's listing gives them under, so
// that each listed repository finds the entries it answers as its page comes.

#include "core/app/migration_plan.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// The requests of `plan` that are not left out and know their name holder, by "holder/name"
// as Gitea compares it: an open-addressing table of their indices, each chained to the next of
// the same name, eight to sixteen bytes a request where a map of the names takes about a
// hundred. `plan` must outlive it.
class ListedNames {
public:
    explicit ListedNames(const MigrationPlan& plan);

    // Whether some request goes under `compared_full_name`.
    [[nodiscard]] bool contains(std::string_view compared_full_name) const;
    // `each` of the index of every request under `compared_full_name`.
    void for_each(std::string_view compared_full_name,
                  const std::function<void(std::size_t)>& each) const;

private:
    // The first slot of the table that holds a request under `key`, or is empty.
    [[nodiscard]] std::size_t slot_of(std::string_view key) const;
    // The full name of the request at `index` as Gitea compares it.
    [[nodiscard]] std::string key_of(std::size_t index) const;

    static constexpr std::uint32_t EMPTY = UINT32_MAX;
    const MigrationPlan& plan_;
    std::vector<std::uint32_t> table_;
    // For each request, the next one under the same name, or EMPTY.
    std::vector<std::uint32_t> next_;
};

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// rows_in_enum_order: the check that a table indexed by an enum holds one row per value, each
// at the index of its own value, so that a lookup by the value is a plain index.

#include <cstddef>

namespace core {

// Whether the row at each index of `table` names, by its `key` member, the enum value of that
// index. For a static_assert beside the table.
template <class Table, class Row, class Key>
[[nodiscard]] constexpr bool rows_in_enum_order(const Table& table, Key Row::*key) noexcept {
    for (std::size_t index = 0; index < table.size(); ++index) {
        if (static_cast<std::size_t>(table[index].*key) != index) {
            return false;
        }
    }
    return true;
}

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/mirror_list.hpp"

#include <string_view>
#include <unordered_set>

namespace core {

std::vector<std::string> gather_mirror_list(std::vector<std::string> file_entries,
                                            const std::optional<std::vector<std::string>>& urls) {
    if (urls) {
        file_entries.insert(file_entries.end(), urls->begin(), urls->end());
    }
    return file_entries;
}

std::vector<std::string> distinct_entries(std::vector<std::string> entries) {
    // First marks the first occurrences, while the views point at strings not yet moved; then
    // moves those forward in place, so no entry is copied.
    std::vector<bool> first(entries.size());
    {
        std::unordered_set<std::string_view> seen;
        seen.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            first[i] = seen.insert(entries[i]).second;
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (first[i]) {
            if (kept != i) {
                entries[kept] = std::move(entries[i]);
            }
            ++kept;
        }
    }
    entries.resize(kept);
    return entries;
}

} // namespace core

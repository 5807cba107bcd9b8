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

std::vector<std::string> distinct_entries(const std::vector<std::string>& entries) {
    std::vector<std::string> distinct;
    std::unordered_set<std::string_view> seen;
    seen.reserve(entries.size());
    for (const std::string& entry : entries) {
        if (seen.insert(entry).second) {
            distinct.push_back(entry);
        }
    }
    return distinct;
}

} // namespace core

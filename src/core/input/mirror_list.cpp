// SPDX-License-Identifier: MIT
#include "core/input/mirror_list.hpp"

#include "core/util/text.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace core {

MirrorTerms mirror_terms(EntryOrigin origin, bool private_run) {
    switch (origin) {
    case EntryOrigin::discovered_public:
        return {private_run, false};
    case EntryOrigin::given:
        return {private_run, true};
    case EntryOrigin::discovered_private:
        return {true, true};
    case EntryOrigin::left_out:
        break;
    }
    return {true, false};
}

MirrorList gather_mirror_list(std::vector<std::string> file_entries,
                              const std::optional<std::vector<std::string>>& urls) {
    MirrorList list;
    list.entries.reserve(file_entries.size() + (urls ? urls->size() : 0));
    for (std::string& url : file_entries) {
        list.add(std::move(url), EntryOrigin::given);
    }
    if (urls) {
        for (const std::string& url : *urls) {
            list.add(url, EntryOrigin::given);
        }
    }
    return list;
}

MirrorList distinct_entries(MirrorList list) {
    std::vector<MirrorEntry>& entries = list.entries;
    // First finds each entry's first place and raises its origin, while the views point at
    // strings not yet moved; then moves the first occurrences forward in place, so no entry is
    // copied.
    std::vector<bool> first(entries.size());
    {
        std::unordered_map<std::string_view, std::size_t> seen;
        seen.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto [place, inserted] = seen.try_emplace(entries[i].url, i);
            first[i] = inserted;
            MirrorEntry& first_entry = entries[place->second];
            first_entry.origin = std::max(first_entry.origin, entries[i].origin);
            if (!inserted && !first_entry.description) {
                first_entry.description = std::move(entries[i].description);
            }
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
    return list;
}

std::set<std::string_view> url_passwords(const MirrorList& list) {
    std::set<std::string_view> passwords;
    for (const MirrorEntry& entry : list.entries) {
        if (const std::string_view password = url_password(entry.url); !password.empty()) {
            passwords.insert(password);
        }
    }
    return passwords;
}

} // namespace core

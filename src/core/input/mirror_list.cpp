// SPDX-License-Identifier: MIT
#include "core/input/mirror_list.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace core {

// Joins the entries of a run into parallel vectors, folds repeats into their first place, and maps
// an entry's origin to how it is mirrored. The vectors share one index, so each step keeps their
// sizes and order equal. Because folding keeps the highest origin, a URL both given and discovered
// as private gets a private mirror even in a public run.
MirrorTerms mirror_terms(EntryOrigin origin, bool private_run) {
    switch (origin) {
    case EntryOrigin::discovered_public:
        return {private_run, false};
    case EntryOrigin::given:
        return {private_run, true};
    case EntryOrigin::discovered_private:
        return {true, true};
    }
    // Reached only by a value outside the enum, which gets a private mirror without the token.
    return {true, false};
}

MirrorList gather_mirror_list(std::vector<std::string> file_entries,
                              const std::optional<std::vector<std::string>>& urls) {
    if (urls) {
        file_entries.insert(file_entries.end(), urls->begin(), urls->end());
    }
    MirrorList list;
    // Sized while file_entries still holds its elements; the move below takes them.
    list.origins.assign(file_entries.size(), EntryOrigin::given);
    list.descriptions.assign(file_entries.size(), std::string());
    list.urls = std::move(file_entries);
    return list;
}

MirrorList distinct_entries(MirrorList list) {
    std::vector<std::string>& urls = list.urls;
    std::vector<EntryOrigin>& origins = list.origins;
    std::vector<std::string>& descriptions = list.descriptions;
    // First finds each entry's first place and raises its origin, while the views point at
    // strings not yet moved; then moves the first occurrences forward in place, so no entry is
    // copied.
    std::vector<bool> first(urls.size());
    {
        std::unordered_map<std::string_view, std::size_t> seen;
        seen.reserve(urls.size());
        for (std::size_t i = 0; i < urls.size(); ++i) {
            const auto [place, inserted] = seen.try_emplace(urls[i], i);
            first[i] = inserted;
            // With `given` at 0 and its repeat `discovered_private` at 2, place->second is 0 and
            // origins[0] becomes `discovered_private`; a first occurrence compares with itself.
            origins[place->second] = std::max(origins[place->second], origins[i]);
            if (!inserted && descriptions[place->second].empty()) {
                descriptions[place->second] = std::move(descriptions[i]);
            }
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (first[i]) {
            // Until the first repeat kept equals i, and a string moved onto itself could lose its
            // value.
            if (kept != i) {
                urls[kept] = std::move(urls[i]);
                origins[kept] = origins[i];
                descriptions[kept] = std::move(descriptions[i]);
            }
            ++kept;
        }
    }
    urls.resize(kept);
    origins.resize(kept);
    descriptions.resize(kept);
    return list;
}

} // namespace core

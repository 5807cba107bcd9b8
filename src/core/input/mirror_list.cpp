// SPDX-License-Identifier: MIT
#include "core/input/mirror_list.hpp"

#include "core/input/list_file.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <utility>

namespace core {
namespace {

// The place of each entry's first occurrence, by an open-addressing table of indices into
// `entries`: a few bytes per entry, where a node-based map takes an allocation of about 50, and
// freed before any entry moves.
std::vector<std::uint32_t> first_places(const std::vector<MirrorEntry>& entries) {
    // A list file of at most 1 GiB has fewer entries than the empty mark.
    constexpr std::uint32_t empty = std::numeric_limits<std::uint32_t>::max();
    // At most half full, so a probe ends soon.
    std::vector<std::uint32_t> table(std::bit_ceil(std::max<std::size_t>(entries.size() * 2, 2)),
                                     empty);
    const std::size_t mask = table.size() - 1;
    const std::hash<std::string_view> hash;
    std::vector<std::uint32_t> first(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string_view url = entries[i].url();
        for (std::size_t slot = hash(url) & mask;; slot = (slot + 1) & mask) {
            if (table[slot] == empty) {
                table[slot] = static_cast<std::uint32_t>(i);
                first[i] = static_cast<std::uint32_t>(i);
                break;
            }
            if (entries[table[slot]].url() == url) {
                first[i] = table[slot];
                break;
            }
        }
    }
    return first;
}

} // namespace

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
        list.add(url, EntryOrigin::given);
        std::string().swap(url);
    }
    if (urls) {
        for (const std::string& url : *urls) {
            list.add(url, EntryOrigin::given);
        }
    }
    return list;
}

MirrorList gather_mirror_list_from_text(std::string_view file_text,
                                        const std::optional<std::vector<std::string>>& urls) {
    MirrorList list;
    list.entries.reserve(count_list_entries(file_text) + (urls ? urls->size() : 0));
    for_each_list_entry(file_text,
                        [&list](std::string_view url) { list.add(url, EntryOrigin::given); });
    if (urls) {
        for (const std::string& url : *urls) {
            list.add(url, EntryOrigin::given);
        }
    }
    return list;
}

void MirrorList::add_found(std::string_view url, EntryOrigin origin, std::string_view description,
                           std::string_view account) {
    if (account.empty()) {
        add(url, origin, description);
        return;
    }
    // A run lists few accounts, and their entries come one account after the other.
    auto known = std::find(accounts.rbegin(), accounts.rend(), account);
    if (known == accounts.rend()) {
        accounts.emplace_back(account);
        known = accounts.rbegin();
    }
    add(url, origin, description);
    entries.back().account = static_cast<std::uint32_t>(accounts.rend() - known - 1);
}

MirrorList distinct_entries(MirrorList list) {
    std::vector<MirrorEntry>& entries = list.entries;
    // First finds each entry's first place and raises its origin there, before any entry moves;
    // then moves the first occurrences forward in place, so no entry is copied.
    const std::vector<std::uint32_t> first = first_places(entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (first[i] == i) {
            continue;
        }
        MirrorEntry& first_entry = entries[first[i]];
        first_entry.origin = std::max(first_entry.origin, entries[i].origin);
        if (first_entry.description_text().empty() && !entries[i].description_text().empty()) {
            first_entry.text = TextPair(first_entry.url(), entries[i].description_text());
        }
        if (first_entry.account == NO_ACCOUNT) {
            first_entry.account = entries[i].account;
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (first[i] == i) {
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
        if (const std::string_view password = url_password(entry.url()); !password.empty()) {
            passwords.insert(password);
        }
    }
    return passwords;
}

} // namespace core

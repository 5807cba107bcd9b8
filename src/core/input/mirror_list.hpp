// SPDX-License-Identifier: MIT
#pragma once

// MirrorList, MirrorEntry and EntryOrigin: the entries of a run, each with where it came from,
// gathered and freed of repeats.

#include "core/util/text_pair.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Where an entry of the mirror list came from, which decides how it is mirrored. Ordered by
// what a repeated entry keeps: the highest of its occurrences.
enum class EntryOrigin : std::uint8_t {
    // Found on GitHub, private there, its clone address on another host than the one the GitHub
    // token goes to: never sent, unless another occurrence asks for it.
    left_out,
    // Found on GitHub, public there: mirrored as the run says, without the GitHub token.
    discovered_public,
    // Given by the user (list file or --urls): as the run says, with the GitHub token if any.
    given,
    // Found on GitHub, private there: always a private mirror, with the token of its clone
    // address's host (GitHub's token for GitHub's clone host).
    discovered_private,
};

// An entry found under no account: given by the user.
inline constexpr std::uint32_t NO_ACCOUNT = UINT32_MAX;

// One entry of the mirror list, from the list to the plan, whose requests take its text.
struct MirrorEntry {
    // The URL, then what the source says of the repository, for the mirror (empty for none: an
    // entry given by the user has none). One block for both, since a long list holds many.
    TextPair text;
    EntryOrigin origin = EntryOrigin::given;
    // The index in MirrorList::accounts of the account it was found under, or NO_ACCOUNT: kept
    // beside the origin, in room the entry has anyway.
    std::uint32_t account = NO_ACCOUNT;

    [[nodiscard]] std::string_view url() const noexcept { return text.first(); }
    [[nodiscard]] std::string_view description_text() const noexcept { return text.second(); }
};

// The entries of a run, in list order.
struct MirrorList {
    std::vector<MirrorEntry> entries;
    // Why the entries of origin left_out are not sent; empty when there are none.
    std::string left_out_reason{};

    // The accounts entries were found under, each once, as the discovery names them.
    std::vector<std::string> accounts{};

    void add(std::string_view url, EntryOrigin origin, std::string_view description = {}) {
        entries.push_back({TextPair(url, description), origin});
    }
    // The same for an entry found under `account` ("octo", "acme/tools").
    void add_found(std::string_view url, EntryOrigin origin, std::string_view description,
                   std::string_view account);
    // The account of `entry`; empty for one found under none.
    [[nodiscard]] std::string_view account_of(const MirrorEntry& entry) const noexcept {
        return entry.account < accounts.size() ? std::string_view(accounts[entry.account])
                                               : std::string_view();
    }
    [[nodiscard]] bool empty() const noexcept { return entries.empty(); }
};

// How one entry is mirrored.
struct MirrorTerms {
    bool private_mirror = false;
    // Whether a source token goes with it: GitHub's -T token with a given entry, its clone
    // host's own with one found private.
    bool send_source_token = false;
};

[[nodiscard]] MirrorTerms mirror_terms(EntryOrigin origin, bool private_run);

// The mirror list of a run: the list-file entries first, then the command-line URLs as typed.
// Each file entry's string is freed once copied, so the list is not held twice.
[[nodiscard]] MirrorList gather_mirror_list(std::vector<std::string> file_entries,
                                            const std::optional<std::vector<std::string>>& urls);

// The same from the list file's decoded text (read_list_text), split as split_list_entries
// splits it, each entry copied once into the list.
[[nodiscard]] MirrorList
gather_mirror_list_from_text(std::string_view file_text,
                             const std::optional<std::vector<std::string>>& urls);

// The entries without repeats (exact, case-sensitive comparison), each kept at its first place
// with the highest origin of its occurrences, the first description one of them has and the
// first account one of them was found under.
[[nodiscard]] MirrorList distinct_entries(MirrorList list);

// The distinct passwords of the entries' URLs (url_password), viewing into `list`.
[[nodiscard]] std::set<std::string_view> url_passwords(const MirrorList& list);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// MirrorList and EntryOrigin: the entries of a run, each with where it came from, gathered and
// freed of repeats.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace core {

// Where an entry of the mirror list came from, which decides how it is mirrored. Ordered by
// what a repeated entry keeps: the highest of its occurrences.
enum class EntryOrigin : std::uint8_t {
    // Found on GitHub, public there: mirrored as the run says, without the GitHub token.
    discovered_public,
    // Given by the user (list file or --urls): as the run says, with the GitHub token if any.
    given,
    // Found on GitHub, private there: always a private mirror, with the GitHub token.
    discovered_private,
};

// The entries of a run, each with its origin and description (same size, same order).
struct MirrorList {
    std::vector<std::string> urls;
    std::vector<EntryOrigin> origins;
    // What the source says of the repository, for the mirror; empty for none (an entry given by
    // the user has none).
    std::vector<std::string> descriptions;

    void add(std::string url, EntryOrigin origin, std::string description = {}) {
        urls.push_back(std::move(url));
        origins.push_back(origin);
        descriptions.push_back(std::move(description));
    }
};

// How one entry is mirrored.
struct MirrorTerms {
    bool private_mirror = false;
    bool send_github_token = false;
};

[[nodiscard]] MirrorTerms mirror_terms(EntryOrigin origin, bool private_run);

// The mirror list of a run: the list-file entries first, then the command-line URLs as typed.
[[nodiscard]] MirrorList gather_mirror_list(std::vector<std::string> file_entries,
                                            const std::optional<std::vector<std::string>>& urls);

// The entries without repeats (exact, case-sensitive comparison), each kept at its first place
// with the highest origin of its occurrences and the first description one of them has.
[[nodiscard]] MirrorList distinct_entries(MirrorList list);

} // namespace core

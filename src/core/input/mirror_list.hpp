// SPDX-License-Identifier: MIT
#pragma once

// MirrorList, MirrorEntry and EntryOrigin: the entries of a run, each with where it came from,
// gathered and freed of repeats.

#include <cstdint>
#include <memory>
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
    // Found on GitHub, private there: always a private mirror, with the GitHub token.
    discovered_private,
};

// One entry of the mirror list, from the list to the plan, whose requests take its URL.
struct MirrorEntry {
    std::string url;
    // What the source says of the repository, for the mirror; null for none (an entry given by
    // the user has none). Most entries of a long list have none, and an empty string would
    // still take its whole size in each.
    std::shared_ptr<const std::string> description{};
    EntryOrigin origin = EntryOrigin::given;

    [[nodiscard]] std::string_view description_text() const noexcept {
        return description ? std::string_view(*description) : std::string_view();
    }
};

// The entries of a run, in list order.
struct MirrorList {
    std::vector<MirrorEntry> entries;
    // Why the entries of origin left_out are not sent; empty when there are none.
    std::string left_out_reason{};

    void add(std::string url, EntryOrigin origin, std::string description = {}) {
        entries.push_back({std::move(url),
                           description.empty()
                               ? nullptr
                               : std::make_shared<const std::string>(std::move(description)),
                           origin});
    }
    [[nodiscard]] bool empty() const noexcept { return entries.empty(); }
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

// The distinct passwords of the entries' URLs (url_password), viewing into `list`.
[[nodiscard]] std::set<std::string_view> url_passwords(const MirrorList& list);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// HeldListing and read_held_listing: every repository of one owner, read page by page through
// Gitea's search, so that many lookups of its names cost a few requests instead of one each.

#include "core/gitea/destination_check.hpp"
#include "core/gitea/held_repository.hpp"
#include "core/util/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace core {

// Repositories asked for per page: Gitea's default cap ([api] MAX_RESPONSE_ITEMS).
inline constexpr std::size_t LISTING_PAGE = 50;

// A complete listing of one owner's repositories, as the server held them when it was read.
// Read-only once made, so workers share it.
class HeldListing {
public:
    // `owner` as the listing was asked for; `found` by full name as Gitea compares it.
    HeldListing(std::string owner, std::unordered_map<std::string, HeldLookup> found);

    // What a lookup of `owner`'s `name` would have found when the listing was read: held, with
    // the record and the Date of the page that listed it, not held, or cannot tell for a record
    // it could not read; nothing when `owner` is not the listing's (names ignoring case).
    [[nodiscard]] std::optional<HeldLookup> look_up(std::string_view owner,
                                                    std::string_view name) const;

    // How many repositories it holds.
    [[nodiscard]] std::size_t size() const { return found_.size(); }

    // Whether it lists `owner` (names ignoring case).
    [[nodiscard]] bool lists(std::string_view owner) const;

    // Takes in `other`, the listing of another owner, so that one listing answers for both.
    void add(HeldListing other);

private:
    // The owners it lists: one, unless add() joined others.
    std::vector<std::string> owners_;
    std::unordered_map<std::string, HeldLookup> found_;
};

// `owner`'s repositories: its id from `users/{owner}` (or `orgs/{owner}`), then
// `repos/search?uid=ID&exclusive=true&limit=50&page=N` until the count Gitea gives. Fails when it
// would take more than `most_requests` requests, a reply is not 200 or cannot be read (a read
// scope the token lacks, a server out of reach), or the listing is incomplete: the count
// changed between pages, or fewer distinct repositories came than it said.
[[nodiscard]] Result<HeldListing> read_held_listing(const ApiGet& get, std::string_view owner,
                                                    std::size_t most_requests);

} // namespace core

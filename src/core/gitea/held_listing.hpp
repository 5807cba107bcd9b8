// SPDX-License-Identifier: MIT
#pragma once

// HeldListing, read_held_listing and walk_held_listing: the repositories of one owner, read page
// by page through Gitea's search, so that many lookups of its names cost a few requests instead
// of one each.

#include "core/gitea/destination_check.hpp"
#include "core/gitea/held_repository.hpp"
#include "core/util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace core {

// Repositories asked for per page: Gitea's default cap ([api] MAX_RESPONSE_ITEMS).
inline constexpr std::size_t LISTING_PAGE = 50;

// What a complete listing of one owner's repositories found, as the server held them when it
// was read: the lookups of the names it was read for, and of the others only that they are held.
// Read-only once made, so workers share it.
class HeldListing {
public:
    // `owner` as the listing was asked for; `found` by full name as Gitea compares it; `unkept`,
    // the sorted hashes (listed_name_hash) of the other full names it listed.
    HeldListing(std::string owner, std::unordered_map<std::string, HeldLookup> found,
                std::vector<std::uint64_t> unkept = {});

    // What a lookup of `owner`'s `name` would have found when the listing was read: held, with
    // the record and the Date of the page that listed it, not held, or cannot tell for a record
    // it could not read; nothing when `owner` is not the listing's (names ignoring case) or the
    // name is held but its lookup was not kept, where the server is to be asked.
    [[nodiscard]] std::optional<HeldLookup> look_up(std::string_view owner,
                                                    std::string_view name) const;

    // How many lookups it keeps.
    [[nodiscard]] std::size_t size() const { return found_.size(); }

    // Whether it lists `owner` (names ignoring case).
    [[nodiscard]] bool lists(std::string_view owner) const;

    // Takes in `other`, the listing of another owner, so that one listing answers for both.
    void add(HeldListing other);

private:
    // The owners it lists: one, unless add() joined others.
    std::vector<std::string> owners_;
    std::unordered_map<std::string, HeldLookup> found_;
    // Eight bytes for each repository listed whose lookup is not kept, where its lookup would
    // take hundreds: a name that only collides with one of them is asked of the server.
    std::vector<std::uint64_t> unkept_;
};

// The hash of a full name ("owner/name") as Gitea compares it (compared_name), by which a
// listing tells the names it listed apart.
[[nodiscard]] std::uint64_t listed_name_hash(std::string_view compared_full_name);

// One repository a listing lists: its full name as Gitea compares it, and what a lookup of it
// would have found.
using ListedTake = std::function<void(std::string_view compared_full_name, HeldLookup lookup)>;

// `owner`'s repositories: its id from `users/{owner}` (or `orgs/{owner}`), then
// `repos/search?uid=ID&exclusive=true&limit=50&page=N` until the count Gitea gives, each listed
// repository handed to `take` as its page comes. Returns the sorted hashes (listed_name_hash) of
// the names listed, so that a caller keeps of the listing only what it needs. Fails when it
// would take more than `most_requests` requests, a reply is not 200 or cannot be read (a read
// scope the token lacks, a server out of reach), or the listing is incomplete: the count
// changed between pages, or fewer distinct repositories came than it said. What `take` was
// given is then no answer.
[[nodiscard]] Result<std::vector<std::uint64_t>> walk_held_listing(const ApiGet& get,
                                                                   std::string_view owner,
                                                                   std::size_t most_requests,
                                                                   const ListedTake& take);

// walk_held_listing into a HeldListing, which keeps the lookups of the full names (as Gitea
// compares them) that `keep` wants, of every name without it.
[[nodiscard]] Result<HeldListing>
read_held_listing(const ApiGet& get, std::string_view owner, std::size_t most_requests,
                  const std::function<bool(std::string_view compared_full_name)>& keep = {});

} // namespace core

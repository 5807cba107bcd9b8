// SPDX-License-Identifier: MIT
#pragma once

// held_before_sending and look_up_destination: the plan's names looked up on Gitea before
// anything is sent, for --skip-existing (one entry, in its worker) and for the dry run (all);
// from the owner's listing, read once, when there are many.

#include "core/app/continuation.hpp"
#include "core/app/migration_plan.hpp"
#include "core/gitea/held_listing.hpp"
#include "core/gitea/held_name.hpp"
#include "core/gitea/held_repository.hpp"
#include "core/outcome/outcome.hpp"
#include "core/repo_creator.hpp"
#include "core/util/result.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Why no name can be looked up: nothing says among whose repositories.
inline constexpr std::string_view NO_NAME_HOLDER =
    "no -g/--group is given and the token's user is not known";

// Beyond this many lookups under one owner, its repositories are read in pages instead, when
// that takes fewer requests.
inline constexpr std::size_t LISTING_FROM = 50;

// What Gitea holds under `owner`'s `name`: as `listing` (may be null) found it when it lists
// that owner, else asked of the server.
[[nodiscard]] HeldLookup look_up_held_name(const RepositoryCreator& creator,
                                           const HeldListing* listing, std::string_view owner,
                                           std::string_view name, const RequestBounds& bounds = {});

// How many of `plan`'s names are looked up before sending: each worth it under
// `skip_existing`, and each that `continuation` (may be null) looks up first; none carried over.
[[nodiscard]] std::size_t lookups_before_sending(const MigrationPlan& plan, bool skip_existing,
                                                 const Continuation* continuation);

// How many of `plan`'s names are looked up before sending under one name holder.
struct HolderLookups {
    std::string_view holder;
    std::size_t lookups = 0;
};

// lookups_before_sending for each name holder of the plan (MigrationPlan::name_holders), in
// its order.
[[nodiscard]] std::vector<HolderLookups>
lookups_by_holder(const MigrationPlan& plan, bool skip_existing, const Continuation* continuation);

// The listings of each name holder of `lookups` that listing_for would read, joined into one;
// nothing when none is read.
[[nodiscard]] std::optional<HeldListing> listings_for(const RepositoryCreator& creator,
                                                      const MigrationPlan& plan,
                                                      const std::vector<HolderLookups>& lookups,
                                                      std::size_t from = LISTING_FROM);

// The listing of the plan's name holder when more than `from` of its names are to be looked up
// (`lookups`) and reading it takes fewer requests than they would; nothing otherwise, or when it
// cannot be read, and each name is looked up alone. It keeps the lookups of the plan's names
// alone (those not left out), not of every repository the holder has.
[[nodiscard]] std::optional<HeldListing> listing_for(const RepositoryCreator& creator,
                                                     const MigrationPlan& plan, std::size_t lookups,
                                                     std::size_t from = LISTING_FROM);

// The outcome of `request` when Gitea already holds its name so that sending it is of no use
// (judge_held_name); nothing when it is to be sent: the name is free, what holds it could not be
// told, Gitea would refuse the request anyway, or the plan knows no name holder. Answered from
// `listing` when given and it lists the name holder; `stop` ends a lookup of the server at once
// (it cannot tell then). Never throws: when memory runs out, the request is sent as without the
// lookup.
[[nodiscard]] std::optional<Outcome> held_before_sending(const RepositoryCreator& creator,
                                                         const MigrationRequest& request,
                                                         const HeldListing* listing = nullptr,
                                                         const std::stop_token& stop = {}) noexcept;

// What the dry run keeps of one lookup: who holds the name as seen from its entry, whether
// Gitea held nothing under it, and why the name is taken when it is. A few bytes where a whole
// lookup takes about 200, for each entry of the list.
struct DestinationFinding {
    NameHolding holding = NameHolding::unknown;
    bool not_held = false;
    // name_taken_reason of what holds the name, for another source or no mirror only.
    std::unique_ptr<const std::string> taken_reason{};
};

// What the dry run keeps of `lookup`, for the entry cloned from `url` (holding_of).
[[nodiscard]] DestinationFinding destination_finding(const HeldLookup& lookup, std::string_view url,
                                                     std::chrono::seconds leftover_age);

// One finding per request of `plan`, in its order, from one lookup each, at most `jobs` at once,
// or, when more than `listing_from` are to be made under each name holder, all answered from
// their listings where they can be read, each page as it comes: nothing of a listing is kept
// but its names' hashes until it is complete. A request Gitea would refuse is not looked up
// (cannot tell). Fails, and starts no lookup more, when the plan knows no name holder, a lookup
// could not reach the server, or no thread could be started: the error says why the destination is
// not checked.
[[nodiscard]] Result<std::vector<DestinationFinding>>
look_up_destination(const RepositoryCreator& creator, const MigrationPlan& plan, std::size_t jobs,
                    std::size_t listing_from = LISTING_FROM);

} // namespace core

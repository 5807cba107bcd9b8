// SPDX-License-Identifier: MIT
#include "core/app/name_lookups.hpp"

#include "core/app/listed_names.hpp"
#include "core/gitea/held_name.hpp"
#include "core/gitea/repository_name.hpp"
#include "core/run/worker_pool.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace core {
namespace {

// Whether a lookup can tell anything: a request Gitea refuses, or one never sent, cannot be
// held under its name.
bool worth_looking_up(const MigrationRequest& request) {
    return is_valid_utf8(request.clone_url()) && check_gitea_name(request.repo_name()).ok();
}

} // namespace

HeldLookup look_up_held_name(const RepositoryCreator& creator, const HeldListing* listing,
                             std::string_view owner, std::string_view name,
                             const RequestBounds& bounds) {
    if (listing != nullptr) {
        if (std::optional<HeldLookup> listed = listing->look_up(owner, name)) {
            return std::move(*listed);
        }
    }
    return creator.look_up_name(owner, name, bounds);
}

namespace {

// lookups_before_sending of the requests under `holder` alone, or of all.
std::size_t lookups_under(const MigrationPlan& plan, bool skip_existing,
                          const Continuation* continuation,
                          std::optional<std::string_view> holder) {
    std::size_t lookups = 0;
    for (std::size_t index = 0; index < plan.requests.size(); ++index) {
        if (plan.left_out(index)) {
            continue;
        }
        if (holder) {
            const auto own = plan.requests[index].name_holder();
            if (!own || !equal_ignoring_case(*own, *holder)) {
                continue;
            }
        }
        const auto step = continuation != nullptr ? continuation->entries[index].step
                                                  : ContinuedEntry::Step::send;
        if (step == ContinuedEntry::Step::look_up_first ||
            (step == ContinuedEntry::Step::send && skip_existing &&
             worth_looking_up(plan.requests[index]))) {
            ++lookups;
        }
    }
    return lookups;
}

ApiGet api_get(const RepositoryCreator& creator) {
    return [&creator](const std::string& route) { return creator.get(route); };
}

// The listing of `holder` when more than `from` of its names are to be looked up (`lookups`)
// and reading it takes fewer requests than they would, keeping the lookups of `plan`'s names
// alone (`names`, made when first needed).
std::optional<HeldListing> listing_of(const RepositoryCreator& creator,
                                      std::optional<ListedNames>& names, const MigrationPlan& plan,
                                      std::string_view holder, std::size_t lookups,
                                      std::size_t from) {
    if (lookups <= from) {
        return std::nullopt;
    }
    Result<HeldListing> listing =
        read_held_listing(api_get(creator), holder, lookups, [&](std::string_view key) {
            // Made once a listing lists something: an owner that holds nothing costs no table.
            if (!names) {
                names.emplace(plan);
            }
            return names->contains(key);
        });
    if (!listing) {
        return std::nullopt;
    }
    return std::move(listing).value();
}

// The findings of `plan` (as look_up_destination makes them) from the listings of its name
// holders (`counts`), each listed repository answering the requests under its name as its page
// comes; nothing, and no listing is read, when a holder has names to look up but no more than
// `from`, or when one cannot be read.
std::optional<std::vector<DestinationFinding>>
findings_from_listings(const RepositoryCreator& creator, const MigrationPlan& plan,
                       const std::vector<HolderLookups>& counts, std::size_t from) {
    const auto too_few = [&](const HolderLookups& counted) {
        return counted.lookups > 0 && counted.lookups <= from;
    };
    if (std::any_of(counts.begin(), counts.end(), too_few) ||
        std::none_of(counts.begin(), counts.end(),
                     [](const HolderLookups& counted) { return counted.lookups > 0; })) {
        return std::nullopt;
    }
    const std::chrono::seconds leftover_age = plan.terms->leftovers.age;
    // Made once a listing lists something: an owner that holds nothing costs no table.
    std::optional<ListedNames> names;
    std::vector<DestinationFinding> findings(plan.requests.size());
    std::vector<bool> listed(plan.requests.size(), false);
    const ApiGet get = api_get(creator);
    for (const HolderLookups& counted : counts) {
        if (counted.lookups == 0) {
            continue;
        }
        const auto take = [&](std::string_view key, const HeldLookup& lookup) {
            if (!names) {
                names.emplace(plan);
            }
            names->for_each(key, [&](std::size_t index) {
                const MigrationRequest& request = plan.requests[index];
                if (worth_looking_up(request)) {
                    findings[index] =
                        destination_finding(lookup, request.clone_url(), leftover_age);
                    listed[index] = true;
                }
            });
        };
        if (!walk_held_listing(get, counted.holder, counted.lookups, take)) {
            return std::nullopt;
        }
    }
    for (std::size_t index = 0; index < plan.requests.size(); ++index) {
        const MigrationRequest& request = plan.requests[index];
        if (listed[index] || plan.left_out(index) || !worth_looking_up(request)) {
            // Listed, or never looked up (cannot tell), as findings start.
            continue;
        }
        findings[index] = destination_finding(HeldLookup{.answer = HeldLookup::Answer::not_held},
                                              request.clone_url(), leftover_age);
    }
    return findings;
}

} // namespace

std::size_t lookups_before_sending(const MigrationPlan& plan, bool skip_existing,
                                   const Continuation* continuation) {
    return lookups_under(plan, skip_existing, continuation, std::nullopt);
}

std::vector<HolderLookups> lookups_by_holder(const MigrationPlan& plan, bool skip_existing,
                                             const Continuation* continuation) {
    const std::vector<std::string_view> holders = plan.name_holders();
    // A run of one owner counts its lookups once.
    if (holders.size() == 1) {
        return {{.holder = holders.front(),
                 .lookups = lookups_before_sending(plan, skip_existing, continuation)}};
    }
    std::vector<HolderLookups> counts;
    counts.reserve(holders.size());
    for (const std::string_view holder : holders) {
        counts.push_back({.holder = holder,
                          .lookups = lookups_under(plan, skip_existing, continuation, holder)});
    }
    return counts;
}

std::optional<HeldListing> listings_for(const RepositoryCreator& creator, const MigrationPlan& plan,
                                        const std::vector<HolderLookups>& lookups,
                                        std::size_t from) {
    if (std::none_of(lookups.begin(), lookups.end(),
                     [&](const HolderLookups& counted) { return counted.lookups > from; })) {
        return std::nullopt;
    }
    std::optional<ListedNames> names;
    std::optional<HeldListing> joined;
    for (const HolderLookups& counted : lookups) {
        std::optional<HeldListing> listing =
            listing_of(creator, names, plan, counted.holder, counted.lookups, from);
        if (!listing) {
            continue;
        }
        if (joined) {
            joined->add(std::move(*listing));
        } else {
            joined = std::move(listing);
        }
    }
    return joined;
}

std::optional<HeldListing> listing_for(const RepositoryCreator& creator, const MigrationPlan& plan,
                                       std::size_t lookups, std::size_t from) {
    const auto holder = plan.terms->name_holder();
    if (!holder) {
        return std::nullopt;
    }
    std::optional<ListedNames> names;
    return listing_of(creator, names, plan, *holder, lookups, from);
}

std::optional<Outcome> held_before_sending(const RepositoryCreator& creator,
                                           const MigrationRequest& request,
                                           const HeldListing* listing,
                                           const std::stop_token& stop) noexcept {
    try {
        const auto holder = request.name_holder();
        if (!holder || !worth_looking_up(request)) {
            return std::nullopt;
        }
        return judge_held_name(request, look_up_held_name(creator, listing, *holder,
                                                          request.repo_name(), {.stop = stop}));
    } catch (...) {
        // Memory ran out: sent as it would be without the option, and a 409 is settled then.
        return std::nullopt;
    }
}

DestinationFinding destination_finding(const HeldLookup& lookup, std::string_view url,
                                       std::chrono::seconds leftover_age) {
    DestinationFinding finding{.holding = holding_of(lookup, url, leftover_age),
                               .not_held = lookup.answer == HeldLookup::Answer::not_held};
    if (finding.holding == NameHolding::another_source ||
        finding.holding == NameHolding::not_a_mirror) {
        finding.taken_reason =
            std::make_unique<const std::string>(name_taken_reason(lookup.repository));
    }
    return finding;
}

Result<std::vector<DestinationFinding>> look_up_destination(const RepositoryCreator& creator,
                                                            const MigrationPlan& plan,
                                                            std::size_t jobs,
                                                            std::size_t listing_from) {
    if (!plan.name_holders_known()) {
        return Error{std::string(NO_NAME_HOLDER)};
    }
    // Only when every owner's listing is read: the lookups of the others would go one by one.
    if (std::optional<std::vector<DestinationFinding>> listed = findings_from_listings(
            creator, plan, lookups_by_holder(plan, true, nullptr), listing_from)) {
        return std::move(*listed);
    }
    std::vector<DestinationFinding> findings(plan.requests.size());
    const std::chrono::seconds leftover_age = plan.terms->leftovers.age;
    std::stop_source stop;
    std::mutex first_failure_mutex;
    std::optional<std::string> first_failure;
    {
        WorkerPool pool(
            plan.requests.size(), jobs,
            [&](std::size_t index) {
                const MigrationRequest& request = plan.requests[index];
                HeldLookup lookup;
                try {
                    if (!plan.left_out(index) && worth_looking_up(request)) {
                        lookup = creator.look_up_name(*request.name_holder(), request.repo_name());
                    }
                    findings[index] =
                        destination_finding(lookup, request.clone_url(), leftover_age);
                } catch (...) {
                    // Memory ran out: this one is not checked.
                    return;
                }
                if (lookup.unreachable) {
                    const std::scoped_lock lock(first_failure_mutex);
                    if (!first_failure) {
                        first_failure =
                            fmt::format("the server cannot be reached: {}", *lookup.unreachable);
                    }
                    // The others would fail alike, each waiting for its own connection.
                    stop.request_stop();
                }
            },
            {}, stop.get_token());
        if (pool.threads() == 0) {
            return Error{fmt::format("the system refused to start a thread ({})",
                                     pool.start_failure().message())};
        }
        // Its destructor would stop it: every entry is to be taken first.
        pool.wait();
    }
    // The pool has joined its threads: every lookup written is seen here.
    if (first_failure) {
        return Error{std::move(*first_failure)};
    }
    return findings;
}

} // namespace core

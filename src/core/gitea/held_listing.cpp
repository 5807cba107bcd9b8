// SPDX-License-Identifier: MIT
#include "core/gitea/held_listing.hpp"

#include "core/gitea/path_segment.hpp"
#include "core/gitea/repository_name.hpp"
#include "core/net/reply_date.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace core {
namespace {

// Turns the repositories of one owner into lookups answered from memory. walk_held_listing finds
// the owner's id, reads the search pages in order, hands each record to a callback and then checks
// the distinct names against the server's count. read_held_listing splits what the callback
// receives into full lookups and bare hashes, and HeldListing answers from both. A name in neither
// is reported as not held, which is sound only because an incomplete walk returns an error and no
// listing.
constexpr long FOUND = 200;

// The key of owner/name, as Gitea compares names.
std::string listed_key(std::string_view owner, std::string_view name) {
    // Must give the same text as compared_name(full_name) in walk_held_listing, or look_up would
    // miss names that were listed.
    return compared_name(fmt::format("{}/{}", owner, name));
}

// A 200 reply to `route`, or why there is none.
Result<Reply> found_reply(const ApiGet& get, const std::string& route) {
    TransferResult reply = get(route);
    if (!reply) {
        return Error{fmt::format("GET {} had no reply: {}", route, reply.error().description)};
    }
    if (reply->status_code != FOUND) {
        return Error{fmt::format("GET {} was answered {}", route, reply->status_code)};
    }
    return std::move(reply).value();
}

// The id of the user or organisation `owner`, which the search takes.
Result<std::uint64_t> owner_id(const ApiGet& get, std::string_view owner) {
    // Overwritten by each failed try, so when both kinds fail the caller gets the reason of the
    // orgs request, not that of the users one.
    Error why{""};
    for (const char* const kind : {"users", "orgs"}) {
        const Result<Reply> reply =
            found_reply(get, fmt::format("{}/{}", kind, path_segment(owner)));
        if (!reply) {
            why = reply.error();
            continue;
        }
        const nlohmann::json record = nlohmann::json::parse(reply->body, nullptr, false);
        const auto id = record.is_object() ? record.find("id") : record.end();
        // The parser stores non-negative integers as unsigned, so a negative, fractional or quoted
        // id is turned down here, as is 0, and the next kind is tried.
        if (record.is_object() && id != record.end() && id->is_number_unsigned() &&
            id->get<std::uint64_t>() > 0) {
            return id->get<std::uint64_t>();
        }
        why = Error{fmt::format("the record of {} gives no id", owner)};
    }
    return why;
}

// The count of repositories a search reply gives, when it gives one.
std::optional<std::size_t> total_count(const Reply& reply) {
    const auto header = reply.headers.find("x-total-count");
    if (header == reply.headers.end()) {
        return std::nullopt;
    }
    std::size_t total = 0;
    const std::string& text = header->second;
    // The whole header must be digits that fit: an empty value, "12a" or an overflowing number
    // counts as no count, as a partly read number could pass for a smaller total.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), total);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return total;
}

// One page of the search.
struct SearchPage {
    std::vector<ListedRepository> repositories;
    // The count of all the owner's repositories, as the page gave it.
    std::size_t total = 0;
    std::optional<std::chrono::sys_seconds> server_time;
};

// Page `page` of the repositories of the owner `id`; fails when it gives no count or list.
Result<SearchPage> search_page(const ApiGet& get, std::uint64_t id, std::size_t page) {
    const Result<Reply> reply =
        found_reply(get, fmt::format("repos/search?uid={}&exclusive=true&limit={}&page={}", id,
                                     LISTING_PAGE, page));
    if (!reply) {
        return reply.error();
    }
    const std::optional<std::size_t> total = total_count(*reply);
    // Without a count the walk could not tell a complete listing from a short one.
    if (!total) {
        return Error{"the search gives no count of repositories"};
    }
    Result<std::vector<ListedRepository>> listed = parse_repository_search(reply->body);
    if (!listed) {
        return listed.error();
    }
    return SearchPage{.repositories = std::move(listed).value(),
                      .total = *total,
                      .server_time = reply_date(*reply)};
}

// How many pages the listing takes, the first being `first`: a server may give fewer per page
// than asked, and its own cap sets the pages.
std::size_t pages_of(const SearchPage& first) {
    // Rounds up: a total of 120 with 50 on the first page gives (120 + 49) / 50 = 3 pages, with 30
    // on it 4. The minimum of 1 avoids a division by zero when the first page is empty although
    // the total is not.
    const std::size_t per_page = std::max<std::size_t>(first.repositories.size(), 1);
    return first.total == 0 ? 1 : (first.total + per_page - 1) / per_page;
}

// The lookup of `repository`, listed on a page of `server_time`, as its own would have found it.
HeldLookup listed_lookup(ListedRepository& repository,
                         const std::optional<std::chrono::sys_seconds>& server_time) {
    // The name still gets an entry when its record could not be read, so look_up does not take it
    // for a free one.
    if (!repository.repository) {
        return {};
    }
    return {.answer = HeldLookup::Answer::held,
            .repository = std::move(*repository.repository),
            .server_time = server_time};
}

// `sorted` must be ascending for the binary search: read_held_listing sorts the hashes, and add()
// merges them in order.
bool hashed(const std::vector<std::uint64_t>& sorted, std::uint64_t hash) {
    return std::binary_search(sorted.begin(), sorted.end(), hash);
}

} // namespace

std::uint64_t listed_name_hash(std::string_view compared_full_name) {
    // std::hash promises equal results only within one run of the program, so these values must
    // not be stored or compared across processes.
    return std::hash<std::string_view>()(compared_full_name);
}

HeldListing::HeldListing(std::string owner, std::unordered_map<std::string, HeldLookup> found,
                         std::vector<std::uint64_t> unkept)
    : owners_{std::move(owner)}, found_(std::move(found)), unkept_(std::move(unkept)) {}

void HeldListing::add(HeldListing other) {
    owners_.insert(owners_.end(), std::make_move_iterator(other.owners_.begin()),
                   std::make_move_iterator(other.owners_.end()));
    // Keyed by full names, so the owners' repositories never collide.
    found_.merge(other.found_);
    std::vector<std::uint64_t> unkept;
    unkept.reserve(unkept_.size() + other.unkept_.size());
    // Both sides are sorted, so a linear merge keeps the order that hashed() needs: {3, 9} and {5}
    // become {3, 5, 9}.
    std::merge(unkept_.begin(), unkept_.end(), other.unkept_.begin(), other.unkept_.end(),
               std::back_inserter(unkept));
    unkept_ = std::move(unkept);
}

bool HeldListing::lists(std::string_view owner) const {
    // Owners are stored as they were given, so both sides are brought to the compared form at each
    // call.
    const std::string compared = compared_name(owner);
    return std::any_of(owners_.begin(), owners_.end(), [&](const std::string& listed) {
        return compared_name(listed) == compared;
    });
}

std::optional<HeldLookup> HeldListing::look_up(std::string_view owner,
                                               std::string_view name) const {
    if (!lists(owner)) {
        return std::nullopt;
    }
    const std::string key = listed_key(owner, name);
    const auto found = found_.find(key);
    if (found != found_.end()) {
        return found->second;
    }
    // Comes after found_, so a kept name whose hash equals that of an unkept one is still answered
    // from its own lookup.
    if (hashed(unkept_, listed_name_hash(key))) {
        return std::nullopt;
    }
    return HeldLookup{.answer = HeldLookup::Answer::not_held};
}

Result<std::vector<std::uint64_t>> walk_held_listing(const ApiGet& get, std::string_view owner,
                                                     std::size_t most_requests,
                                                     const ListedTake& take) {
    // The id and the first page already take two requests, so a limit of 0 or 1 fails before
    // anything is sent.
    if (most_requests < 2) {
        return Error{"one lookup costs less"};
    }
    const Result<std::uint64_t> id = owner_id(get, owner);
    if (!id) {
        return id.error();
    }
    // Every name listed, as a hash: a repository listed twice, as pages shift, is told apart from
    // a full listing without keeping the names.
    std::vector<std::uint64_t> listed;
    std::optional<std::size_t> total;
    // The owner's id and the first page.
    std::size_t requests = 2;
    for (std::size_t page = 1;; ++page) {
        Result<SearchPage> read = search_page(get, *id, page);
        if (!read) {
            return read.error();
        }
        // A repository created or deleted between two pages shifts the later ones, so one could be
        // skipped or listed twice.
        if (total && read->total != *total) {
            return Error{"the count of repositories changed while they were listed"};
        }
        total = read->total;
        // `requests` is 2 here, so requests - 1 stands for the id. With 120 repositories at 50 a
        // page the sum is 1 + 3 = 4, and a limit of 3 fails before `take` has been given anything.
        if (page == 1 && requests - 1 + pages_of(*read) > most_requests) {
            return Error{"the listing takes more requests than one lookup per name"};
        }
        for (ListedRepository& repository : read->repositories) {
            const std::string key = compared_name(repository.full_name);
            listed.push_back(listed_name_hash(key));
            // `key` lives only for this iteration, so a `take` that keeps the name must copy it.
            take(key, listed_lookup(repository, read->server_time));
        }
        // Duplicates still count here, so reaching the total does not yet prove the listing
        // complete; the check after the loop does. An empty page ends a walk that would otherwise
        // go on asking without reaching the total.
        if (listed.size() >= *total || read->repositories.empty()) {
            break;
        }
        // Checked again for each further page, as later pages may hold fewer repositories than the
        // first, on which the estimate was based.
        if (++requests > most_requests) {
            return Error{"the listing takes more requests than one lookup per name"};
        }
    }
    // std::unique drops only neighbouring duplicates, so the sort comes first; callers are also
    // promised sorted hashes.
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    // With a total of 3 and the names a, b, b listed, two hashes remain and the walk fails, as a
    // third repository was never seen.
    if (listed.size() != *total) {
        return Error{fmt::format("the search listed {} of {} repositories", listed.size(), *total)};
    }
    return listed;
}

Result<HeldListing> read_held_listing(const ApiGet& get, std::string_view owner,
                                      std::size_t most_requests,
                                      const std::function<bool(std::string_view)>& keep) {
    std::unordered_map<std::string, HeldLookup> found;
    std::vector<std::uint64_t> unkept;
    const Result<std::vector<std::uint64_t>> listed =
        walk_held_listing(get, owner, most_requests, [&](std::string_view key, HeldLookup lookup) {
            // An empty `keep` keeps every name. A repository listed again on a later page replaces
            // its earlier lookup.
            if (!keep || keep(key)) {
                found.insert_or_assign(std::string(key), std::move(lookup));
            } else {
                unkept.push_back(listed_name_hash(key));
            }
        });
    // `found` and `unkept` may be partly filled by now; returning the error drops them, so no
    // partial listing gets out.
    if (!listed) {
        return listed.error();
    }
    // The hashes arrive in page order. A name listed twice may leave its hash twice, which the
    // binary search does not mind.
    std::sort(unkept.begin(), unkept.end());
    return HeldListing(std::string(owner), std::move(found), std::move(unkept));
}

} // namespace core

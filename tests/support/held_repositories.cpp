// SPDX-License-Identifier: MIT
#include "tests/support/held_repositories.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <utility>

#include <fmt/format.h>

namespace testsupport {

namespace {

// Keeps repositories in a map keyed "owner/name", with a per-owner index of pointers into that
// map's nodes, both under one mutex. An entry enters the map before the index and leaves the index
// before the map, so no index pointer dangles. Holding, updating, removing and ending a migration
// signal one condition variable after the lock is released, and the two waiting methods recheck
// their predicate under that lock. Readers get copies, never references into the store. The time
// functions and the migration shell touch none of this state.
std::string key_of(std::string_view owner, std::string_view name) {
    std::string key(owner);
    key += '/';
    key += name;
    return key;
}

} // namespace

std::string gitea_time(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // The sizeof counts the literal's terminating null: 20 characters and 1 make 21 bytes, just
    // what strftime needs for a four-digit year.
    std::array<char, sizeof "YYYY-MM-DDTHH:MM:SSZ"> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text.data();
}

std::string http_date(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // Spelt out, as strftime's %a and %b follow the locale.
    static constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                              "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // tm_mon counts from 0 and tm_year from 1900, so 1 May 2024 arrives as 4 and 124 and prints as
    // "01 May 2024".
    return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT",
                       kDays.at(static_cast<std::size_t>(utc.tm_wday)), utc.tm_mday,
                       kMonths.at(static_cast<std::size_t>(utc.tm_mon)), utc.tm_year + 1900,
                       utc.tm_hour, utc.tm_min, utc.tm_sec);
}

HeldRepository migration_shell(std::string owner, std::string name, std::string original_url,
                               std::optional<std::chrono::system_clock::time_point> created_at) {
    // The mirror flag together with mirror_interval left at its empty default makes
    // being_migrated() true, until an update sets the interval.
    return {.owner = std::move(owner),
            .name = std::move(name),
            .mirror = true,
            .original_url = std::move(original_url),
            .empty = true,
            .created_at = created_at};
}

std::optional<std::size_t> HeldRepositories::hold(HeldRepository repository) {
    std::size_t id = 0;
    {
        std::lock_guard lock(mutex_);
        std::string key = key_of(repository.owner, repository.name);
        // Checked before the counter moves, so a refused duplicate uses up no id: after ids 1 and
        // 2, the next repository held still gets 3.
        if (by_full_name_.contains(key)) {
            return std::nullopt;
        }
        id = ++last_id_;
        repository.id = id;
        // Copied because the next statement moves the repository into the map, while the index
        // still needs its owner.
        const std::string owner = repository.owner;
        const auto made = by_full_name_.emplace(std::move(key), std::move(repository)).first;
        // A std::map node keeps its address until it is erased, so the index may point at it. The
        // first repository of an owner creates the index here; a later one whose owner differs
        // only in case joins it.
        by_owner_[owner].insert(&*made);
    }
    changed_.notify_all();
    return id;
}

bool HeldRepositories::update(std::string_view owner, std::string_view name,
                              const std::function<void(HeldRepository&)>& change) {
    {
        std::lock_guard lock(mutex_);
        const auto it = by_full_name_.find(key_of(owner, name));
        if (it == by_full_name_.end()) {
            return false;
        }
        // The change works on a copy, so if it throws, the held record stays as it was. It runs
        // with the mutex held and must not call back into this object, as the mutex is not
        // recursive.
        HeldRepository changed = it->second;
        change(changed);
        // Owner and name form the map key, and the name also orders the owner's index; a new value
        // in either would leave both structures sorted by something the record no longer says.
        changed.owner = it->second.owner;
        changed.name = it->second.name;
        changed.id = it->second.id;
        changed.created_at = it->second.created_at;
        it->second = std::move(changed);
    }
    changed_.notify_all();
    return true;
}

bool HeldRepositories::remove(std::string_view owner, std::string_view name) {
    bool removed = false;
    {
        std::lock_guard lock(mutex_);
        const auto it = by_full_name_.find(key_of(owner, name));
        if (it != by_full_name_.end()) {
            const auto index = by_owner_.find(it->second.owner);
            // Erased from the index first, since the tree's comparison reads the name through the
            // pointer, which is invalid once the map node is gone.
            index->second.erase(&*it);
            if (index->second.empty()) {
                by_owner_.erase(index);
            }
            by_full_name_.erase(it);
            removed = true;
        }
    }
    changed_.notify_all();
    return removed;
}

void HeldRepositories::leave_files(std::string_view owner, std::string_view name) {
    std::lock_guard lock(mutex_);
    // No waiter is woken, because neither wait looks at these names.
    files_without_row_.insert(key_of(owner, name));
}

bool HeldRepositories::has_files_without_row(std::string_view owner, std::string_view name) const {
    std::lock_guard lock(mutex_);
    const std::string key = key_of(owner, name);
    // A name once left here is never taken out; a held row only hides it, so removing that row
    // makes this true again.
    return files_without_row_.contains(key) && !by_full_name_.contains(key);
}

// The caller must hold the mutex. Kept apart from find so that wait_for can look up the record
// while it already owns the lock.
std::optional<HeldRepository> HeldRepositories::find_locked(std::string_view owner,
                                                            std::string_view name) const {
    const auto it = by_full_name_.find(key_of(owner, name));
    return it == by_full_name_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<HeldRepository> HeldRepositories::find(std::string_view owner,
                                                     std::string_view name) const {
    std::lock_guard lock(mutex_);
    return find_locked(owner, name);
}

std::vector<HeldRepository> HeldRepositories::all() const {
    std::vector<HeldRepository> held;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, repository] : by_full_name_) {
            held.push_back(repository);
        }
    }
    // The map yields key order, so the copies are sorted by id, after the lock is released.
    std::sort(held.begin(), held.end(),
              [](const HeldRepository& a, const HeldRepository& b) { return a.id < b.id; });
    return held;
}

HeldPage HeldRepositories::page_of(std::string_view owner, std::size_t from, std::size_t count,
                                   bool mirrors_only) const {
    HeldPage page;
    std::lock_guard lock(mutex_);
    const auto index = by_owner_.find(owner);
    if (index == by_owner_.end()) {
        return page;
    }
    const OwnerIndex& names = index->second;
    if (!mirrors_only) {
        page.total = names.size();
        // Positions count from 0, and one past the last gives end(), hence an empty page with the
        // full total. With five names, from 2 and count 2 give the third and fourth.
        for (auto it = names.find_by_order(from); it != names.end() && count > 0; ++it, --count) {
            page.repositories.push_back((*it)->second);
        }
        return page;
    }
    for (const Held::value_type* entry : names) {
        if (!entry->second.mirror) {
            continue;
        }
        // The running total doubles as the position among mirrors. If A, C and D of A to D are
        // mirrors, from 1 and count 1 skip A at 0, take C at 1, pass D at 2 and end with a total
        // of 3.
        if (page.total >= from && page.total < from + count) {
            page.repositories.push_back(entry->second);
        }
        ++page.total;
    }
    return page;
}

std::optional<FirstHeld> HeldRepositories::first_held_in(const OwnerIndex& index) {
    // The index is in name order, so finding the lowest id takes a scan of the owner's whole
    // index.
    const auto first =
        std::min_element(index.begin(), index.end(),
                         [](const auto* a, const auto* b) { return a->second.id < b->second.id; });
    if (first == index.end()) {
        return std::nullopt;
    }
    // The spelling comes from the repository itself, as the key in by_owner_ may keep that of one
    // since removed.
    return FirstHeld{.owner = (*first)->second.owner, .id = (*first)->second.id};
}

std::optional<FirstHeld> HeldRepositories::first_held(std::string_view owner) const {
    std::lock_guard lock(mutex_);
    const auto index = by_owner_.find(owner);
    return index == by_owner_.end() ? std::nullopt : first_held_in(index->second);
}

std::optional<std::string> HeldRepositories::owner_first_holding(std::size_t id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [owner, index] : by_owner_) {
        // Only an owner's lowest id can match. If one owner holds 1 and 3 and another holds 2,
        // then 2 finds the second owner and 3 finds nothing.
        if (auto first = first_held_in(index); first && first->id == id) {
            return std::move(first->owner);
        }
    }
    return std::nullopt;
}

bool HeldRepositories::wait_for(std::string_view owner, std::string_view name,
                                const RepositoryCondition& condition,
                                std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The condition is tried before any waiting, so one already true returns at once. It runs
    // under the mutex and must not call this object's methods.
    return changed_.wait_for(lock, timeout, [&] { return condition(find_locked(owner, name)); });
}

void HeldRepositories::migration_goes_on() {
    std::lock_guard lock(mutex_);
    // Pairs with one later migration_ended. The count is unsigned, so an end must never come
    // before its start.
    ++going_on_;
}

void HeldRepositories::migration_ended() {
    {
        std::lock_guard lock(mutex_);
        --going_on_;
    }
    changed_.notify_all();
}

std::size_t HeldRepositories::migrations_going_on() const {
    std::lock_guard lock(mutex_);
    return going_on_;
}

bool HeldRepositories::wait_for_migrations_to_end(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // A count of zero at the call returns true at once, so a migration must be counted before
    // anyone waits for its end.
    return changed_.wait_for(lock, timeout, [&] { return going_on_ == 0; });
}

} // namespace testsupport

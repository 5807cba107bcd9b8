// SPDX-License-Identifier: MIT
#pragma once
// HeldRepositories: what a fake Gitea holds, one record per repository as its API reports it,
// for its handlers to change and for tests to read and wait on.

#include "tests/support/request_recorder.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// Gitea's zero time, the `mirror_updated` of a mirror never synced.
inline constexpr std::string_view kGiteaZeroTime = "0001-01-01T00:00:00Z";

// `when` as Gitea writes a time in JSON, in UTC to the second: "2024-05-01T12:00:00Z".
[[nodiscard]] std::string gitea_time(std::chrono::system_clock::time_point when);
// `when` as an HTTP Date header gives it (IMF-fixdate): "Wed, 01 May 2024 12:00:00 GMT".
[[nodiscard]] std::string http_date(std::chrono::system_clock::time_point when);

// One repository as GET /api/v1/repos/{owner}/{name} reports it.
struct HeldRepository {
    std::string owner = {};
    std::string name = {};
    bool mirror = false;
    // The clone address given at migration, credentials removed.
    std::string original_url = {};
    // "347h0m0s"; "" while a mirror's migration still runs, and for a repository that is no mirror.
    std::string mirror_interval = {};
    std::string mirror_updated = std::string(kGiteaZeroTime);
    bool is_private = false;
    bool empty = false;
    bool archived = false;
    long long size = 0;
    // Given by the server when it first holds the repository: 1, 2, … in that order.
    std::size_t id = 0;
    // When the row was made; unset, the server stamps the moment it first holds it.
    std::optional<std::chrono::system_clock::time_point> created_at = std::nullopt;
    // The address the server cloned, with the credentials it put into it (`auth_username` and
    // `auth_password`); no API member shows it.
    std::string clone_address = {};

    [[nodiscard]] std::string full_name() const { return owner + "/" + name; }
    // How a client infers that the clone of a migration is still running, or has failed: no API
    // member says which.
    [[nodiscard]] bool being_migrated() const { return mirror && mirror_interval.empty(); }
};

// What a migration of `original_url` leaves under owner/name from the moment it arrived at
// `created_at`: the row of a mirror without its mirror record, empty. A clone that fails leaves
// it so for ever (the server never removes the row), and every later migration there gets 409.
[[nodiscard]] HeldRepository
migration_shell(std::string owner, std::string name, std::string original_url,
                std::optional<std::chrono::system_clock::time_point> created_at = std::nullopt);

// A page of one owner's repositories, by name ignoring case, as Gitea's search gives them.
struct HeldPage {
    std::vector<HeldRepository> repositories;
    // How many the owner holds of those the pages count.
    std::size_t total = 0;
};

// An owner as the server first knew it: its name as the repository of the lowest id gives it,
// and that id.
struct FirstHeld {
    std::string owner;
    std::size_t id = 0;
};

// What a test waits for in one repository: nullopt while the server holds none of that name.
using RepositoryCondition = std::function<bool(const std::optional<HeldRepository>&)>;

// Repositories by owner/name, compared ignoring case as Gitea does, and the count of migrations
// that go on after their client had its answer. Thread-safe.
class HeldRepositories {
public:
    // Holds `repository` under the next id and returns it; nothing when its name is held.
    std::optional<std::size_t> hold(HeldRepository repository);
    // Applies `change` to owner/name (its owner, name, id and created_at stay); false when none
    // is held.
    bool update(std::string_view owner, std::string_view name,
                const std::function<void(HeldRepository&)>& change);
    // Removes owner/name; false when none is held.
    bool remove(std::string_view owner, std::string_view name);
    // Leaves a repository's files on disk as owner/name without a row: nothing can be read
    // there, and a migration to it gets the 409 of files that exist.
    void leave_files(std::string_view owner, std::string_view name);
    [[nodiscard]] bool has_files_without_row(std::string_view owner, std::string_view name) const;

    [[nodiscard]] std::optional<HeldRepository> find(std::string_view owner,
                                                     std::string_view name) const;
    // Every repository held, in the order first held.
    [[nodiscard]] std::vector<HeldRepository> all() const;
    // The `count` repositories of `owner` (ignoring case) from position `from` in name order,
    // only its mirrors when `mirrors_only`. In time and memory of the page for all of them, so
    // that reading a million in pages costs what the pages hold.
    [[nodiscard]] HeldPage page_of(std::string_view owner, std::size_t from, std::size_t count,
                                   bool mirrors_only) const;
    // `owner` (ignoring case) as first held; nothing when it holds no repository.
    [[nodiscard]] std::optional<FirstHeld> first_held(std::string_view owner) const;
    // The owner first held with the repository of id `id`; nothing when no owner's first
    // repository has it.
    [[nodiscard]] std::optional<std::string> owner_first_holding(std::size_t id) const;
    // Blocks until `condition` is true of owner/name (true) or the timeout passes (false).
    [[nodiscard]] bool wait_for(std::string_view owner, std::string_view name,
                                const RepositoryCondition& condition,
                                std::chrono::milliseconds timeout) const;

    void migration_goes_on();
    void migration_ended();
    [[nodiscard]] std::size_t migrations_going_on() const;
    // Blocks until no migration goes on (true) or the timeout passes (false).
    [[nodiscard]] bool wait_for_migrations_to_end(std::chrono::milliseconds timeout) const;

private:
    [[nodiscard]] std::optional<HeldRepository> find_locked(std::string_view owner,
                                                            std::string_view name) const;

    mutable std::mutex mutex_;
    // Signalled on every change.
    mutable std::condition_variable changed_;
    using Held = std::map<std::string, HeldRepository, CaseInsensitiveLess>;
    // Orders the entries of `Held` by repository name, ignoring case.
    struct ByName {
        [[nodiscard]] bool operator()(const Held::value_type* a,
                                      const Held::value_type* b) const noexcept {
            return CaseInsensitiveLess{}(a->second.name, b->second.name);
        }
    };
    // One owner's repositories by name, with each one's position found in logarithmic time.
    using OwnerIndex =
        __gnu_pbds::tree<const Held::value_type*, __gnu_pbds::null_type, ByName,
                         __gnu_pbds::rb_tree_tag, __gnu_pbds::tree_order_statistics_node_update>;

    // The repository of the lowest id among `index`.
    [[nodiscard]] static std::optional<FirstHeld> first_held_in(const OwnerIndex& index);

    Held by_full_name_;
    // Points into by_full_name_, whose nodes stay where they are: by owner, ignoring case.
    std::map<std::string, OwnerIndex, CaseInsensitiveLess> by_owner_;
    std::set<std::string, CaseInsensitiveLess> files_without_row_;
    std::size_t last_id_ = 0;
    std::size_t going_on_ = 0;
};

} // namespace testsupport

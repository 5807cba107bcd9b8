// SPDX-License-Identifier: MIT
#pragma once

// HeldRepository and look_up_held_repository: what Gitea holds under an owner's repository
// name, read back when a migration was answered 409.

#include "core/net/http_transport.hpp"
#include "core/util/result.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// The members of Gitea's `Repository` record that tell what holds a name.
struct HeldRepository {
    bool mirror = false;
    // The clone address given at migration, credentials removed by the server; empty for a
    // repository that was not migrated.
    std::string original_url{};
    // "347h0m0s"; empty while the migration is still running.
    std::string mirror_interval{};
    std::string full_name{};
    // Whether the repository holds no commit yet: so is every migration that has not finished.
    bool empty = false;
    // When Gitea made the repository's row (for a migration: when the request arrived), by the
    // server's clock; nothing when the record does not say or cannot be read.
    std::optional<std::chrono::sys_seconds> created_at{};
};

// Whether `held` is a migration's shell: a mirror without its mirror record, which Gitea adds
// only once the clone has finished. Its migration is still running or has failed, and Gitea
// never removes the shell of a failed one by itself.
[[nodiscard]] bool is_migration_shell(const HeldRepository& held);

// The repository of a 200 reply's body; fails when the body is no JSON object or its `mirror`
// is no boolean, where nothing it says can be trusted.
[[nodiscard]] Result<HeldRepository> parse_held_repository(std::string_view body);

// One repository of a search reply, by its full name ("owner/name").
struct ListedRepository {
    std::string full_name;
    // Nothing when its record cannot be read, where a lookup of it could not tell either.
    std::optional<HeldRepository> repository{};
};

// The repositories of a reply of `GET /api/v1/repos/search` (`{"ok":true,"data":[…]}`), in its
// order; fails when the body holds no such list or a record has no full name, where the
// listing cannot say which names it covers.
[[nodiscard]] Result<std::vector<ListedRepository>> parse_repository_search(std::string_view body);

// What a lookup of one name found.
struct HeldLookup {
    enum class Answer {
        held,
        // 404: nothing holds the name (any more).
        not_held,
        // Another status, no reply or an unreadable one.
        cannot_tell,
    };
    Answer answer = Answer::cannot_tell;
    // Only when held.
    HeldRepository repository{};
    // Only when the request never reached the server (name resolution, refused connection,
    // TLS): libcurl's reason, so that a caller can tell a server it cannot reach from one that
    // gave no usable answer.
    std::optional<std::string> unreachable{};
    // The server's clock when it answered (its `Date` header), when it said.
    std::optional<std::chrono::sys_seconds> server_time{};
};

// How long ago, by the server's own clock, Gitea made the repository the lookup found; nothing
// when the record or the reply does not tell. Never negative.
[[nodiscard]] std::optional<std::chrono::seconds> age_on_server(const HeldLookup& lookup);

// `GET {git_url}/api/v1/repos/{owner}/{name}` with `headers`, owner and name percent-encoded,
// within `bounds`.
[[nodiscard]] HeldLookup look_up_held_repository(const HttpTransport& transport,
                                                 const std::string& git_url, const Headers& headers,
                                                 std::string_view owner, std::string_view name,
                                                 const RequestBounds& bounds = {});

} // namespace core

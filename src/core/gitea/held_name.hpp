// SPDX-License-Identifier: MIT
#pragma once

// NameHolding, holding_of and judge_held_name: what a lookup says of an entry's name, shared by
// the settling of a 409 and the lookup before sending, so both judge and word it alike.

#include "core/gitea/held_repository.hpp"
#include "core/gitea/migration_request.hpp"
#include "core/outcome/outcome.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// Who holds a name, as seen from one entry.
enum class NameHolding {
    // 404: the name is free.
    nobody,
    // The lookup could not tell, or a mirror holds it without saying its source.
    unknown,
    // A mirror of the entry's own source, its migration done.
    this_source,
    // A mirror of the entry's own source whose migration has not finished (no interval yet),
    // younger than the leftover age or of an age the server does not tell: it may still clone.
    this_source_migrating,
    // The same, at least the leftover age old: the empty repository a failed migration left,
    // which Gitea never removes.
    this_source_leftover,
    // A mirror of another source.
    another_source,
    // A repository that is not a mirror.
    not_a_mirror,
};

// Who holds the name that `lookup` looked up, for the entry cloned from `url`, a shell counting
// as a leftover once it is `leftover_age` old.
[[nodiscard]] NameHolding holding_of(const HeldLookup& lookup, std::string_view url,
                                     std::chrono::seconds leftover_age);

// The record of a name that holds the empty repository a failed migration of `url` left, as
// `lookup` found it: "OWNER/NAME holds the empty repository that a failed migration of URL left
// 2d3h ago".
[[nodiscard]] std::string leftover_record(const HeldLookup& lookup, std::string_view url);

// The reason of such an entry: "Gitea holds the empty repository a failed migration left".
inline constexpr std::string_view LEFTOVER_REASON =
    "Gitea holds the empty repository a failed migration left";

// Why the name is not the entry's, for a name taken by `held` (another source's mirror or a
// repository that is not a mirror): "name taken by the mirror of URL" (its password hidden) or
// "name taken by a repository that is not a mirror"; the URL as a record shows it.
[[nodiscard]] std::string name_taken_reason(const HeldRepository& held);

// The outcome of `request` when `lookup`, made before sending, finds its name held so that
// sending is of no use: already_mirrored, being_migrated, leftover or name_taken, each with an INFO
// record
// ("OWNER/NAME is already a mirror of URL", "… is being migrated from URL", "… is taken by …"),
// no status and settled Settling::before_sending. Nothing when the request is to be sent: the
// name is free, or what holds it could not be told.
[[nodiscard]] std::optional<Outcome> judge_held_name(const MigrationRequest& request,
                                                     const HeldLookup& lookup);

// `mirrored`, judged already_mirrored by a lookup, once Gitea refused to sync it as not a mirror:
// the name is held by a repository that is not a mirror (any more, since the lookup), so
// name_taken with the reason of such a name, settled Settling::by_sync, its status and full name
// kept. The record of a lookup before sending says so in its words ("OWNER/NAME is taken by a
// repository that is not a mirror"); a reply's record stays, as for a 409 settled name_taken.
[[nodiscard]] Outcome not_a_mirror_after_all(const Outcome& mirrored);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// NameHolding, holding_of and judge_held_name: what a lookup says of an entry's name, shared by
// the settling of a 409 and the lookup before sending, so both judge and word it alike.

#include "core/gitea/held_repository.hpp"
#include "core/gitea/migration_request.hpp"
#include "core/outcome/outcome.hpp"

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
    // A mirror of the entry's own source whose migration has not finished (no interval yet).
    this_source_migrating,
    // A mirror of another source.
    another_source,
    // A repository that is not a mirror.
    not_a_mirror,
};

// Who holds the name that `lookup` looked up, for the entry cloned from `url`.
[[nodiscard]] NameHolding holding_of(const HeldLookup& lookup, std::string_view url);

// Why the name is not the entry's, for a name taken by `held` (another source's mirror or a
// repository that is not a mirror): "name taken by the mirror of URL" (its password hidden) or
// "name taken by a repository that is not a mirror"; the URL as a record shows it.
[[nodiscard]] std::string name_taken_reason(const HeldRepository& held);

// The outcome of `request` when `lookup`, made before sending, finds its name held so that
// sending is of no use: already_mirrored, being_migrated or name_taken, each with an INFO record
// ("OWNER/NAME is already a mirror of URL", "… is being migrated from URL", "… is taken by …"),
// no status and settled Settling::before_sending. Nothing when the request is to be sent: the
// name is free, or what holds it could not be told.
[[nodiscard]] std::optional<Outcome> judge_held_name(const MigrationRequest& request,
                                                     const HeldLookup& lookup);

} // namespace core

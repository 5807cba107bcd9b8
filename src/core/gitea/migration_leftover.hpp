// SPDX-License-Identifier: MIT
#pragma once

// What Gitea leaves behind when a migration fails: the empty repository it never removes, told
// by its age on the server's own clock, and the replies that show one was left.

#include "core/gitea/held_repository.hpp"

#include <chrono>
#include <optional>
#include <string_view>

namespace core {

// A migration's shell (a mirror without its mirror record) as its age shows it.
enum class ShellAge {
    // Younger than the leftover age: its clone may still be running.
    young,
    // At least the leftover age: its migration failed, and nothing will ever fill it.
    dead,
    // The record or the reply did not say when, so it may still be cloning.
    unknown,
};

// How old the shell `lookup` found is, against `leftover_age`; nothing when it found no shell.
[[nodiscard]] std::optional<ShellAge> shell_age(const HeldLookup& lookup,
                                                std::chrono::seconds leftover_age);

// How much later by the server's clock than by ours a shell may seem to be made and still be
// that of our own request: both clocks count whole seconds, and the request travels.
inline constexpr std::chrono::seconds OWN_SHELL_SLACK{5};

// Whether the shell `lookup` found was made by a request of ours sent `since_sent` ago (by this
// machine's clock): its age on the server is no more than that, with OWN_SHELL_SLACK. Not when
// the lookup found no shell or cannot tell its age.
[[nodiscard]] bool made_since(const HeldLookup& lookup, std::chrono::seconds since_sent);

// Whether a failed migration reply (`status`, Gitea's `message`) comes after Gitea made the
// repository's row, and so may have left a shell: a failed clone (422 "Authentication failed: …",
// "Migration failed: …") or a 500 (a clone time-out, an interval below the server's minimum).
[[nodiscard]] bool may_leave_shell(long status, std::string_view message);

// Whether a 409's message says the server's disk holds files under the name without a
// repository row ("Files already exist for this repository. Adopt them or delete them."),
// which no lookup can read and only the site admin can mend.
[[nodiscard]] bool files_without_repository(std::string_view message);

// Whether a failed migration's `message` says its interval is below the server's minimum
// (`[mirror] MIN_INTERVAL`), which only an admin's token is told: every further migration with
// the same interval would clone in full and fail the same way.
[[nodiscard]] bool interval_below_minimum(std::string_view message);

} // namespace core

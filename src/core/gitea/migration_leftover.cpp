// SPDX-License-Identifier: MIT
#include "core/gitea/migration_leftover.hpp"

#include "core/util/text.hpp"

namespace core {
namespace {

// Tells from a lookup whether a name holds a migration's shell and how old it is, and from a
// failed migration's reply what may have been left behind. shell_age and made_since share
// is_migration_shell and age_on_server, so they agree on what a shell is; one of unknown age
// counts neither as dead nor as our own.
constexpr long UNPROCESSABLE = 422;

// The sum in the loop's condition avoids subtracting unsigned sizes, which would wrap when `part`
// is the longer: for 3 characters against 5 the loop does not run.
bool contains_ignoring_case(std::string_view text, std::string_view part) {
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        if (equal_ignoring_case(text.substr(at, part.size()), part)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<ShellAge> shell_age(const HeldLookup& lookup, std::chrono::seconds leftover_age) {
    if (lookup.answer != HeldLookup::Answer::held || !is_migration_shell(lookup.repository)) {
        return std::nullopt;
    }
    const std::optional<std::chrono::seconds> age = age_on_server(lookup);
    if (!age) {
        return ShellAge::unknown;
    }
    return *age >= leftover_age ? ShellAge::dead : ShellAge::young;
}

bool made_since(const HeldLookup& lookup, std::chrono::seconds since_sent) {
    if (lookup.answer != HeldLookup::Answer::held || !is_migration_shell(lookup.repository)) {
        return false;
    }
    const std::optional<std::chrono::seconds> age = age_on_server(lookup);
    // With 10 s since sending, an age of 15 s still counts as ours and 16 s does not.
    return age && *age <= since_sent + OWN_SHELL_SLACK;
}

bool may_leave_shell(long status, std::string_view message) {
    if (status >= 500 && status < 600) {
        // A proxy's 502/503/504 says nothing of the migration, which may still be cloning.
        return status == 500;
    }
    return status == UNPROCESSABLE &&
           (starts_with_ignoring_case(message, "Authentication failed") ||
            starts_with_ignoring_case(message, "Migration failed"));
}

bool files_without_repository(std::string_view message) {
    return starts_with_ignoring_case(trim_http_blanks(message), "Files already exist");
}

bool interval_below_minimum(std::string_view message) {
    return contains_ignoring_case(message, "below minimum interval");
}

} // namespace core

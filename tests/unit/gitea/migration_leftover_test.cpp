// SPDX-License-Identifier: MIT
#include "core/gitea/migration_leftover.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using core::HeldLookup;
using core::ShellAge;

// Separates the shell a migration left behind from a finished mirror, and the replies that can
// leave one from those that cannot. found() builds a lookup whose creation and server times are
// both fixed, so the ages checked by shell_age() and made_since() do not depend on the clock. A
// held mirror without an interval counts as a shell, and without a server time its age stays
// unknown. The second test passes statuses and messages straight to the text checks.
const std::chrono::sys_seconds MADE{std::chrono::sys_days{std::chrono::year{2025} / 3 / 4}};

HeldLookup found(bool mirror, std::string interval, std::optional<std::chrono::seconds> age) {
    // Read before the string is moved: mirror_interval is initialised ahead of the empty flag, so
    // asking there would look at a moved-from string.
    const bool empty = interval.empty();
    return {.answer = HeldLookup::Answer::held,
            .repository = {.mirror = mirror,
                           .original_url = "https://h/o/r",
                           .mirror_interval = std::move(interval),
                           .full_name = "me/r",
                           .empty = empty,
                           .created_at = MADE},
            .server_time = age ? std::optional(MADE + *age) : std::nullopt};
}

// Age counts from the repository's creation to the server's own time, and the limit is inclusive:
// exactly 6h is already dead.
TEST(MigrationLeftover, a_shell_is_dead_once_it_is_as_old_as_the_leftover_age_on_the_server) {
    struct Case {
        std::string name;
        HeldLookup lookup;
        // No value means the lookup shows no shell at all, which differs from unknown, a shell
        // whose age cannot be told.
        std::optional<ShellAge> age;
        // Whether a request sent 30 s ago may have made it.
        bool made_by_ours;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"just made", found(true, "", 20s), ShellAge::young, true},
        {"made within the slack", found(true, "", 35s), ShellAge::young, true},
        {"made before our request", found(true, "", 36s), ShellAge::young, false},
        {"a day old", found(true, "", 24h), ShellAge::dead, false},
        {"exactly the leftover age", found(true, "", 6h), ShellAge::dead, false},
        {"no Date header", found(true, "", std::nullopt), ShellAge::unknown, false},
        {"a finished mirror", found(true, "8h0m0s", 24h), std::nullopt, false},
        {"not a mirror", found(false, "", 24h), std::nullopt, false},
        {"nothing held", HeldLookup{.answer = HeldLookup::Answer::not_held}, std::nullopt, false},
        {"lookup failed", HeldLookup{}, std::nullopt, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::shell_age(c.lookup, 6h), c.age);
        // The request is 30 s old and 5 s of slack are granted: a shell aged 35 s may be ours, one
        // aged 36 s is not.
        EXPECT_EQ(core::made_since(c.lookup, 30s), c.made_by_ours);
    }
}

// A 500 counts even with a blank message, while 502 and 504 do not. A 422 is decided by its text,
// since the same status also reports refusals made before any row exists.
TEST(MigrationLeftover, knows_the_replies_that_come_after_gitea_made_the_row) {
    struct Case {
        long status;
        std::string message;
        bool may_leave_shell;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {422, "Authentication failed: Get \"https://h/o/r\": 401.", true},
        {422, "Migration failed: repository not found.", true},
        {500, "clone timed out, consider increasing [git.timeout] MIGRATE", true},
        {500, "", true},
        {502, "", false},
        {504, "<html>Gateway Time-out</html>", false},
        {422, "You can not import from disallowed hosts.", false},
        {422, "[RepoName]: AlphaDashDot", false},
        {409, "The repository with the same name already exists.", false},
        {403, "token does not have at least one of required scope(s): [write:repository]", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(core::may_leave_shell(c.status, c.message), c.may_leave_shell);
    }
    EXPECT_TRUE(core::files_without_repository(
        "Files already exist for this repository. Adopt them or delete them."));
    EXPECT_FALSE(
        core::files_without_repository("The repository with the same name already exists."));
    EXPECT_TRUE(core::interval_below_minimum(
        "invalid mirror interval: 5m0s is below minimum interval: 1h0m0s"));
    // The other wording, with capitals and without the colon, must match too.
    EXPECT_TRUE(core::interval_below_minimum("Interval 30m0s is below Minimum Interval 1h0m0s"));
    EXPECT_FALSE(core::interval_below_minimum(""));
}

} // namespace

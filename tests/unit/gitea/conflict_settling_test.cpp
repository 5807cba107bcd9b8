// SPDX-License-Identifier: MIT
#include "core/gitea/conflict_settling.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Answer = core::HeldLookup::Answer;
using Kind = core::OutcomeKind;

const std::string URL = "https://github.com/o/r";
const std::string RECORD = "Cant create r project. Status code: 409. Reason: exists";
const std::string EXISTS = "The repository with the same name already exists.";
constexpr std::chrono::seconds SIX_HOURS = std::chrono::hours(6);

core::Outcome conflict() {
    return core::Outcome{
        .url = URL,
        .name = "r",
        .judgement = {.kind = Kind::already_exists, .status = 409, .reason = EXISTS},
        .record = RECORD};
}

core::HeldLookup held(bool mirror, std::string original_url) {
    return {.answer = Answer::held,
            .repository = {.mirror = mirror,
                           .original_url = std::move(original_url),
                           .mirror_interval = "347h0m0s",
                           .full_name = "me/r"}};
}

TEST(SettleConflict, a_mirror_of_the_same_source_is_done_and_anything_else_takes_the_name) {
    struct Case {
        std::string name;
        core::HeldLookup lookup;
        Kind kind;
        std::string reason;
        bool settled;
    };
    const std::vector<Case> cases = {
        {.name = "same source",
         .lookup = held(true, URL + ".git"),
         .kind = Kind::already_mirrored,
         .reason = EXISTS,
         .settled = true},
        {.name = "another source, its password hidden",
         .lookup = held(true, "https://u:pw@example.com/a/r"),
         .kind = Kind::name_taken,
         .reason = "name taken by the mirror of https://u:***@example.com/a/r",
         .settled = true},
        {.name = "not a mirror, even of the same address",
         .lookup = held(false, URL),
         .kind = Kind::name_taken,
         .reason = "name taken by a repository that is not a mirror",
         .settled = true},
        {.name = "a mirror that does not say its source",
         .lookup = held(true, ""),
         .kind = Kind::already_exists,
         .reason = EXISTS,
         .settled = false},
        {.name = "not held",
         .lookup = {.answer = Answer::not_held},
         .kind = Kind::already_exists,
         .reason = EXISTS,
         .settled = false},
        {.name = "cannot tell",
         .lookup = {.answer = Answer::cannot_tell},
         .kind = Kind::already_exists,
         .reason = EXISTS,
         .settled = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const core::Outcome settled = core::settle_conflict(conflict(), c.lookup, SIX_HOURS);
        const core::Judgement& judged = settled.judgement;
        EXPECT_EQ(judged.kind, c.kind);
        EXPECT_EQ(judged.reason, c.reason);
        EXPECT_EQ(judged.settled ? core::settling_name(*judged.settled) : "",
                  c.settled ? "looked_up_after_409" : "");
        EXPECT_EQ(judged.full_name, c.settled ? "me/r" : "");
        // The log tells the 409 as it always has.
        EXPECT_EQ(settled.record, RECORD);
        EXPECT_EQ(judged.status, 409);
    }
}

// The shell a migration of the same source left: empty, no interval, made `age` ago by the
// server's clock (nothing: the reply has no Date).
core::HeldLookup shell(std::optional<std::chrono::seconds> age) {
    const std::chrono::sys_seconds made{std::chrono::sys_days{std::chrono::year{2026} / 5 / 6}};
    core::HeldLookup lookup = held(true, URL);
    lookup.repository.mirror_interval = "";
    lookup.repository.empty = true;
    lookup.repository.created_at = made;
    if (age) {
        lookup.server_time = made + *age;
    }
    return lookup;
}

TEST(SettleConflict, an_unfinished_migration_is_never_done_and_an_old_one_is_a_leftover) {
    using namespace std::chrono_literals;
    struct Case {
        std::string name;
        core::HeldLookup lookup;
        Kind kind;
        std::string record;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"an hour old: may still be cloning", shell(1h), Kind::being_migrated, "me/r is being migrated from https://github.com/o/r; Gitea answered 409"},
        {"of an age the server does not tell", shell(std::nullopt), Kind::being_migrated, "me/r is being migrated from https://github.com/o/r; Gitea answered 409"},
        {"six hours old", shell(6h), Kind::leftover, "me/r holds the empty repository that a failed migration of https://github.com/o/r left 6h ago"},
        {"two days old", shell(49h), Kind::leftover, "me/r holds the empty repository that a failed migration of https://github.com/o/r left 49h ago"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const core::Outcome settled = core::settle_conflict(conflict(), c.lookup, SIX_HOURS);
        EXPECT_EQ(settled.judgement.kind, c.kind);
        EXPECT_FALSE(core::kind_traits(settled.judgement.kind).done);
        EXPECT_EQ(settled.record, c.record);
        EXPECT_EQ(settled.judgement.settled, core::Settling::after_409);
        EXPECT_FALSE(settled.held_interval.has_value());
    }
}

} // namespace

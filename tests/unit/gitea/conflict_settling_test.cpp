// SPDX-License-Identifier: MIT
#include "core/gitea/conflict_settling.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Answer = core::HeldLookup::Answer;
using Kind = core::OutcomeKind;

const std::string URL = "https://github.com/o/r";
const std::string RECORD = "Cant create r project. Status code: 409. Reason: exists";
const std::string EXISTS = "The repository with the same name already exists.";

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
        const core::Outcome settled = core::settle_conflict(conflict(), c.lookup);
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

} // namespace

// SPDX-License-Identifier: MIT
#include "core/gitea/held_name.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Answer = core::HeldLookup::Answer;
using Kind = core::OutcomeKind;

const std::string URL = "https://github.com/o/r";

core::HeldLookup held(bool mirror, std::string original_url, std::string interval = "347h0m0s",
                      std::string full_name = "org/r") {
    return {.answer = Answer::held,
            .repository = {.mirror = mirror,
                           .original_url = std::move(original_url),
                           .mirror_interval = std::move(interval),
                           .full_name = std::move(full_name)}};
}

TEST(JudgeHeldName, a_held_name_ends_the_entry_with_an_info_record_and_anything_else_is_sent) {
    struct Case {
        std::string name;
        std::string url = URL;
        core::HeldLookup lookup;
        // Nothing when the request is to be sent.
        std::optional<Kind> kind{};
        std::string record{};
        std::string reason{};
    };
    // clang-format off
    const std::vector<Case> cases = {
        {.name = "a mirror of the same source, written another way", .lookup = held(true, "https://GITHUB.com/o/r.git"), .kind = Kind::already_mirrored, .record = "org/r is already a mirror of " + URL},
        {.name = "the entry's password hidden in its record", .url = "https://u:pw@github.com/o/r", .lookup = held(true, URL), .kind = Kind::already_mirrored, .record = "org/r is already a mirror of https://u:***@github.com/o/r"},
        {.name = "the server's full name escaped in the record", .lookup = held(true, URL, "8h0m0s", "org/r\n"), .kind = Kind::already_mirrored, .record = "org/r\\n is already a mirror of " + URL},
        {.name = "a mirror of the same source still being migrated", .lookup = held(true, URL, ""), .kind = Kind::being_migrated, .record = "org/r is being migrated from " + URL},
        {.name = "a mirror of another source", .lookup = held(true, "https://example.com/a/r\x1b"), .kind = Kind::name_taken, .record = "org/r is taken by the mirror of https://example.com/a/r\\x1b", .reason = "name taken by the mirror of https://example.com/a/r\\x1b"},
        {.name = "not a mirror, even of the same address", .lookup = held(false, URL), .kind = Kind::name_taken, .record = "org/r is taken by a repository that is not a mirror", .reason = "name taken by a repository that is not a mirror"},
        {.name = "a mirror that does not say its source", .lookup = held(true, "")},
        {.name = "free", .lookup = {.answer = Answer::not_held}},
        {.name = "cannot tell", .lookup = {.answer = Answer::cannot_tell}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const core::MigrationRequest request =
            core::plan_migration(c.url, std::make_shared<const core::MigrationTerms>(), false,
                                 false, std::chrono::hours(200));
        const std::optional<core::Outcome> judged = core::judge_held_name(request, c.lookup);
        ASSERT_EQ(judged.has_value(), c.kind.has_value());
        if (!judged) {
            continue;
        }
        EXPECT_EQ(judged->judgement.kind, *c.kind);
        EXPECT_EQ(judged->record, c.record);
        EXPECT_EQ(judged->judgement.reason, c.reason);
        EXPECT_EQ(judged->url, c.url);
        EXPECT_EQ(judged->name, "r");
        EXPECT_EQ(judged->judgement.full_name, c.lookup.repository.full_name);
        ASSERT_TRUE(judged->judgement.settled);
        EXPECT_EQ(core::settling_name(*judged->judgement.settled), "looked_up_before_sending");
        EXPECT_FALSE(judged->judgement.status);
        EXPECT_EQ(core::record_level(*judged), core::RecordLevel::info);
    }
}

} // namespace

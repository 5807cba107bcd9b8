// SPDX-License-Identifier: MIT
#include "core/app/mirror_sync.hpp"
#include "core/net/curl_handle.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/request_recorder.hpp"

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::string URL = "https://example.com/owner/held";

// The entry for URL into the organisation "org".
core::MigrationRequest request_for_org() {
    return core::plan_migration(URL,
                                std::make_shared<const core::MigrationTerms>(
                                    core::MigrationTerms{std::string("org"), std::nullopt}),
                                false, false, std::chrono::hours(8));
}

// An outcome of `kind` for URL, as a lookup that found a mirror synced every 347h leaves it.
core::Outcome ended(core::OutcomeKind kind) {
    return {.url = URL,
            .name = "held",
            .judgement = {.kind = kind,
                          .full_name = "org/held",
                          .settled = core::Settling::before_sending},
            .record = "org/held is already a mirror of " + URL,
            .held_interval = "347h0m0s"};
}

TEST(SyncIfMirrored, asks_nothing_for_an_entry_that_did_not_end_already_mirrored) {
    const core::CurlGlobal curl;
    testsupport::FakeGitea server;
    server.start();
    const core::RepositoryCreator creator =
        core::RepositoryCreator::for_token(server.base_url(), "token");
    for (const core::OutcomeKind kind :
         {core::OutcomeKind::created, core::OutcomeKind::being_migrated,
          core::OutcomeKind::name_taken, core::OutcomeKind::already_exists}) {
        const core::Outcome outcome =
            core::sync_if_mirrored(creator, request_for_org(), ended(kind),
                                   {.interval = std::chrono::hours(8)}, std::stop_token());
        EXPECT_EQ(core::record_text(outcome), ended(kind).record);
        // Neither a sync nor an interval change: the upkeep holds both.
        EXPECT_FALSE(outcome.upkeep.has_value());
    }
    EXPECT_EQ(server.request_count(), 0U);
}

TEST(SyncIfMirrored, sends_nothing_once_the_run_is_stopping_and_says_why_there_was_no_sync) {
    const core::CurlGlobal curl;
    testsupport::FakeGitea server;
    server.start();
    ASSERT_TRUE(server.hold({.owner = "org",
                             .name = "held",
                             .mirror = true,
                             .original_url = URL,
                             .mirror_interval = "347h0m0s"}));
    const core::RepositoryCreator creator =
        core::RepositoryCreator::for_token(server.base_url(), "token");
    std::stop_source stop;
    stop.request_stop();

    const core::Outcome outcome = core::sync_if_mirrored(
        creator, request_for_org(), ended(core::OutcomeKind::already_mirrored),
        {.interval = std::chrono::hours(8)}, stop.get_token());

    EXPECT_EQ(server.request_count(), 0U);
    EXPECT_EQ(outcome.judgement.kind, core::OutcomeKind::already_mirrored);
    EXPECT_EQ(core::record_text(outcome), "org/held is already a mirror of " + URL +
                                              "; sync not requested: the run was stopping");
    EXPECT_EQ(core::record_level(outcome), core::RecordLevel::error);
    ASSERT_TRUE(outcome.upkeep.has_value());
    EXPECT_FALSE(outcome.upkeep->sync.done);
    EXPECT_EQ(outcome.upkeep->sync.message, "the run was stopping");
    EXPECT_FALSE(outcome.upkeep->interval_change.has_value());
}

TEST(SyncIfMirrored, a_sync_refused_as_not_a_mirror_leaves_the_name_taken_not_done) {
    // The lookup found a mirror; by the sync, Gitea holds the name as an ordinary repository
    // (made one since), and answers as it does for any repository that is not a mirror.
    struct Case {
        std::string name;
        core::Settling settled;
        std::string record;
        // "Mirror feature is disabled" comes as a 400 too: the mirror is still there.
        bool mirror_disabled = false;
    };
    const std::string refused = "; sync not requested: 400 (Repository is not a mirror)";
    const std::string conflict = "Cant create held project. Status code: 409. Reason: exists";
    // clang-format off
    const std::vector<Case> cases = {
        {.name = "found before sending", .settled = core::Settling::before_sending, .record = "org/held is taken by a repository that is not a mirror" + refused},
        {.name = "found after a 409", .settled = core::Settling::after_409, .record = conflict + refused},
        {.name = "mirrors disabled", .settled = core::Settling::after_409, .record = conflict + "; sync not requested: 400 (Mirror feature is disabled)", .mirror_disabled = true},
    };
    // clang-format on
    const core::CurlGlobal curl;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::FakeGitea server;
        server.start();
        ASSERT_TRUE(server.hold({.owner = "org", .name = "held"}));
        if (c.mirror_disabled) {
            server.script_sync("held", {.status = 400, .message = "Mirror feature is disabled"});
        }
        const core::RepositoryCreator creator =
            core::RepositoryCreator::for_token(server.base_url(), "token");
        core::Outcome mirrored = ended(core::OutcomeKind::already_mirrored);
        mirrored.judgement.settled = c.settled;
        if (c.settled == core::Settling::after_409) {
            mirrored.judgement.status = 409;
            mirrored.record = conflict;
        }

        const core::Outcome outcome =
            core::sync_if_mirrored(creator, request_for_org(), mirrored, {}, std::stop_token());

        EXPECT_EQ(server.syncs().size(), 1U);
        EXPECT_EQ(core::record_text(outcome), c.record);
        EXPECT_EQ(core::record_level(outcome), core::RecordLevel::error);
        ASSERT_TRUE(outcome.upkeep.has_value());
        EXPECT_FALSE(outcome.upkeep->sync.done);
        const core::Judgement& judged = outcome.judgement;
        EXPECT_EQ(judged.status, mirrored.judgement.status);
        EXPECT_EQ(judged.full_name, "org/held");
        if (c.mirror_disabled) {
            EXPECT_EQ(judged.kind, core::OutcomeKind::already_mirrored);
            EXPECT_EQ(judged.settled, c.settled);
            continue;
        }
        EXPECT_EQ(judged.kind, core::OutcomeKind::name_taken);
        EXPECT_EQ(judged.reason, "name taken by a repository that is not a mirror");
        ASSERT_TRUE(judged.settled.has_value());
        EXPECT_EQ(core::settling_name(*judged.settled), "told_by_sync");
        EXPECT_EQ(outcome.upkeep->sync.message, "Repository is not a mirror");
    }
}

} // namespace

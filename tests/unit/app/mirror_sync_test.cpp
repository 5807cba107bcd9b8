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

} // namespace

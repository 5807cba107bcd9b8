// SPDX-License-Identifier: MIT
#include "core/gitea/held_repository.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(ParseHeldRepository, reads_what_holds_the_name_and_refuses_a_record_it_cannot_trust) {
    struct Case {
        std::string name;
        std::string body;
        // Nothing when the body must be refused.
        std::optional<core::HeldRepository> held;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {.name = "mirror", .body = R"({"full_name":"me/r","mirror":true,"original_url":"https://h/o/r",)" R"("mirror_interval":"347h0m0s","owner":{"login":"me"}})", .held = core::HeldRepository{.mirror = true, .original_url = "https://h/o/r", .mirror_interval = "347h0m0s", .full_name = "me/r"}},
        {.name = "migration still running", .body = R"({"full_name":"me/r","mirror":true,"original_url":"https://h/o/r",)" R"("mirror_interval":""})", .held = core::HeldRepository{.mirror = true, .original_url = "https://h/o/r", .mirror_interval = "", .full_name = "me/r"}},
        {.name = "not a mirror, members missing or null", .body = R"({"mirror":false,"original_url":null})", .held = core::HeldRepository{.mirror = false}},
        {.name = "mirror not a boolean", .body = R"({"mirror":"true"})", .held = std::nullopt},
        {.name = "mirror missing", .body = R"({"full_name":"me/r"})", .held = std::nullopt},
        {.name = "array", .body = "[]", .held = std::nullopt},
        {.name = "not JSON", .body = "<html>", .held = std::nullopt},
        {.name = "empty", .body = "", .held = std::nullopt},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const core::Result<core::HeldRepository> parsed = core::parse_held_repository(c.body);
        ASSERT_EQ(parsed.ok(), c.held.has_value());
        if (c.held) {
            EXPECT_EQ(parsed->mirror, c.held->mirror);
            EXPECT_EQ(parsed->original_url, c.held->original_url);
            EXPECT_EQ(parsed->mirror_interval, c.held->mirror_interval);
            EXPECT_EQ(parsed->full_name, c.held->full_name);
        } else {
            EXPECT_FALSE(parsed.error().message.empty());
        }
    }
}

} // namespace

namespace {

using namespace std::chrono_literals;

TEST(HeldRepository, tells_a_migration_s_shell_and_its_age_by_the_server_s_clock) {
    const std::string shell =
        R"({"full_name":"me/r","mirror":true,"original_url":"https://h/o/r","mirror_interval":"",)"
        R"("empty":true,"created_at":"2025-01-02T13:00:00+01:00"})";
    const core::Result<core::HeldRepository> held = core::parse_held_repository(shell);
    ASSERT_TRUE(held.ok());
    EXPECT_TRUE(held->empty);
    EXPECT_TRUE(core::is_migration_shell(*held));
    const std::chrono::sys_seconds created{std::chrono::sys_days{std::chrono::year{2025} / 1 / 2} +
                                           12h};
    EXPECT_EQ(held->created_at, created);

    struct Case {
        std::string name;
        std::optional<std::chrono::sys_seconds> server_time;
        std::optional<std::chrono::seconds> age;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"seven hours later", created + 7h, 7h},
        {"the server's clock went back", created - 1h, 0s},
        {"no Date header", std::nullopt, std::nullopt},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const core::HeldLookup lookup{.answer = core::HeldLookup::Answer::held,
                                      .repository = *held,
                                      .server_time = c.server_time};
        EXPECT_EQ(core::age_on_server(lookup), c.age);
    }

    const auto finished = core::parse_held_repository(
        R"({"mirror":true,"mirror_interval":"8h0m0s","empty":"yes","created_at":"yesterday"})");
    ASSERT_TRUE(finished.ok());
    EXPECT_FALSE(core::is_migration_shell(*finished));
    EXPECT_FALSE(finished->empty);
    EXPECT_EQ(finished->created_at, std::nullopt);
    EXPECT_FALSE(core::is_migration_shell(*core::parse_held_repository(R"({"mirror":false})")));
}

} // namespace

namespace {

TEST(ParseRepositorySearch, keys_each_record_by_its_full_name_and_keeps_an_unreadable_one_unread) {
    const auto listed = core::parse_repository_search(
        R"({"ok":true,"data":[{"full_name":"org/a","mirror":true,"mirror_interval":"8h0m0s",)"
        R"("original_url":"https://h/o/a","created_at":"2024-01-02T03:04:05Z"},)"
        R"({"full_name":"org/b","mirror":"yes"}]})");
    ASSERT_TRUE(listed.ok()) << listed.error().message;
    ASSERT_EQ(listed->size(), 2U);
    EXPECT_EQ((*listed)[0].full_name, "org/a");
    ASSERT_TRUE((*listed)[0].repository.has_value());
    EXPECT_EQ((*listed)[0].repository->original_url, "https://h/o/a");
    EXPECT_EQ((*listed)[0].repository->mirror_interval, "8h0m0s");
    EXPECT_TRUE((*listed)[0].repository->created_at.has_value());
    EXPECT_EQ((*listed)[1].full_name, "org/b");
    EXPECT_FALSE((*listed)[1].repository.has_value());
    // Where the listing cannot say which names it covers, it says nothing.
    for (const std::string body : {"", "[]", R"({"ok":true})", R"({"data":{}})",
                                   R"({"data":[{"mirror":false}]})", R"({"data":[1]})"}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(core::parse_repository_search(body).ok());
    }
}

} // namespace

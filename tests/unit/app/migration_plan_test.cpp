// SPDX-License-Identifier: MIT
#include "core/app/migration_plan.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using enum core::EntryOrigin;

TEST(MigrationPlan, gives_each_entry_its_name_privacy_token_and_interval_and_shares_the_terms) {
    struct Case {
        std::string name;
        std::string url;
        core::EntryOrigin origin;
        bool private_run;
        std::optional<std::string> owner;
        // What its request says.
        std::string repo_name;
        bool private_mirror;
        std::optional<std::string> auth_token;
    };
    const std::optional<std::string> github = "ghp_token";
    // clang-format off
    const std::vector<Case> cases = {
        {.name = "given, public run, no owner", .url = "https://h/o/a.git", .origin = given, .private_run = false, .owner = std::nullopt, .repo_name = "a", .private_mirror = false, .auth_token = github},
        {.name = "given, private run, an owner", .url = "https://h/o/my.github.io", .origin = given, .private_run = true, .owner = "org", .repo_name = "myhub.io", .private_mirror = true, .auth_token = github},
        {.name = "found public, public run", .url = "https://h/o/open", .origin = discovered_public, .private_run = false, .owner = "org", .repo_name = "open", .private_mirror = false, .auth_token = std::nullopt},
        {.name = "found public, private run", .url = "https://h/o/open.git", .origin = discovered_public, .private_run = true, .owner = std::nullopt, .repo_name = "open", .private_mirror = true, .auth_token = std::nullopt},
        {.name = "found private, public run", .url = "https://h/o/secret", .origin = discovered_private, .private_run = false, .owner = "org", .repo_name = "secret", .private_mirror = true, .auth_token = github},
        {.name = "not UTF-8: planned, but draws no interval", .url = "https://h/o/\xff", .origin = given, .private_run = false, .owner = std::nullopt, .repo_name = "\xff", .private_mirror = false, .auth_token = github},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::MirrorList entries;
        entries.add(c.url, c.origin);
        entries.add("https://h/o/second", discovered_public);
        int drawn = 200;
        const core::MigrationPlan plan = core::plan_migrations(
            entries, {c.owner, github}, c.private_run, [&] { return std::chrono::hours(drawn++); });
        ASSERT_EQ(plan.requests.size(), 2U);
        const core::MigrationRequest& request = plan.requests[0];
        EXPECT_EQ(request.clone_url(), c.url);
        EXPECT_EQ(request.repo_name(), c.repo_name);
        EXPECT_EQ(request.private_mirror, c.private_mirror);
        EXPECT_EQ(request.auth_token(), c.auth_token);
        EXPECT_EQ(request.owner(), c.owner);
        const bool sendable = c.repo_name != "\xff";
        EXPECT_EQ(request.mirror_interval, std::chrono::hours(sendable ? 200 : 0));
        EXPECT_EQ(plan.requests[1].mirror_interval, std::chrono::hours(sendable ? 201 : 200));
        EXPECT_EQ(request.terms, plan.terms) << "the terms are held once";
        EXPECT_EQ(plan.requests[1].terms, plan.terms);
    }
}

TEST(MigrationPlan, shares_one_terms_object_per_owner_of_an_account) {
    core::MirrorList entries;
    entries.add("https://h/me/given", given);
    entries.add_found("https://h/octo/a", discovered_public, "", "octo");
    entries.add_found("https://h/acme/tools/b", discovered_private, "", "acme/tools");
    entries.add_found("https://h/octo/c", discovered_public, "", "octo");
    entries.add_found("https://h/Octo/d", discovered_public, "", "Octo");
    ASSERT_EQ(entries.accounts, (std::vector<std::string>{"octo", "acme/tools", "Octo"}));
    const core::AccountOwners owners = {"mirror-octo", "mirror-acme-tools", "mirror-Octo"};
    const core::MigrationPlan plan = core::plan_migrations(
        entries, {.owner = "mirror-{owner}", .github_token = std::nullopt, .token_login = "me"},
        false, [] { return std::chrono::hours(1); }, owners);
    ASSERT_EQ(plan.requests.size(), 5U);
    // The token's user for the entry of no account; Gitea compares owners ignoring case.
    const std::vector<std::optional<std::string>> expected = {
        std::nullopt, "mirror-octo", "mirror-acme-tools", "mirror-octo", "mirror-octo"};
    for (std::size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(plan.requests[index].owner(), expected[index]) << index;
    }
    EXPECT_EQ(plan.requests[0].terms, plan.terms);
    EXPECT_EQ(plan.requests[1].terms, plan.requests[3].terms);
    EXPECT_EQ(plan.requests[1].terms, plan.requests[4].terms);
    EXPECT_NE(plan.requests[1].terms, plan.requests[2].terms);
    ASSERT_EQ(plan.owner_terms.size(), 3U);
    EXPECT_EQ(plan.owner_terms[0], plan.terms);
    EXPECT_EQ(plan.owner_terms[2], plan.requests[2].terms);
    EXPECT_EQ(plan.name_holders(),
              (std::vector<std::string_view>{"me", "mirror-octo", "mirror-acme-tools"}));
    EXPECT_TRUE(plan.name_holders_known());
    // Without the token's login, the entry of no account has no name holder.
    const core::MigrationPlan unknown = core::plan_migrations(
        entries, {.owner = "mirror-{owner}", .github_token = std::nullopt}, false,
        [] { return std::chrono::hours(1); }, owners);
    EXPECT_FALSE(unknown.name_holders_known());
}

} // namespace

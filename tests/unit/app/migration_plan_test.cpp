// SPDX-License-Identifier: MIT
#include "core/app/migration_plan.hpp"

#include <chrono>
#include <cstddef>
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
    // As the run settles them: GitHub's clone host keeps GitHub's token.
    core::HostTokens tokens;
    tokens.add("h", *github);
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
            entries, {c.owner, github}, c.private_run, [&] { return std::chrono::hours(drawn++); },
            {}, tokens);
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

TEST(MigrationPlan, a_found_private_repository_carries_its_own_host_s_token_and_no_other) {
    using Token = std::optional<std::string>;
    const Token github = "ghp_typed";
    core::HostTokens tokens;
    // As the run settles them: GitHub's clone host keeps GitHub's token.
    tokens.add("github.com", *github);
    tokens.add("gitlab.example", "glpat-lab");
    tokens.add("codeberg.org", "codeberg-token");
    struct Case {
        std::string url;
        core::EntryOrigin origin;
        Token auth_token;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"https://github.com/o/secret.git",          discovered_private, github},
        {"https://GITLAB.example/g/sub/secret.git",  discovered_private, "glpat-lab"},
        {"https://codeberg.org/o/secret.git",        discovered_private, "codeberg-token"},
        {"https://gitlab.example:8443/g/other.git",  discovered_private, "glpat-lab"},
        // A host the run keeps no token for gets none, not GitHub's.
        {"https://gitea.example/o/secret.git",       discovered_private, std::nullopt},
        {"git@gitlab.example:g/ssh.git",             discovered_private, std::nullopt},
        // Public ones need none; given ones carry GitHub's -T token as ever, never a host's own.
        {"https://gitlab.example/g/open.git",        discovered_public,  std::nullopt},
        {"https://gitlab.example/g/given.git",       given,              github},
        {"https://gitlab.example/g/left.git",        left_out,           std::nullopt},
    };
    // clang-format on
    core::MirrorList entries;
    for (const Case& c : cases) {
        entries.add(c.url, c.origin);
    }
    const core::MigrationPlan plan = core::plan_migrations(
        entries, {"org", github}, false, [] { return std::chrono::hours(200); }, {}, tokens);
    ASSERT_EQ(plan.requests.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].url);
        const core::MigrationRequest& request = plan.requests[i];
        EXPECT_EQ(request.auth_token(), cases[i].auth_token);
        // Only the token differs: the owner and the rest are the run's.
        EXPECT_EQ(request.owner(), plan.terms->owner);
        EXPECT_EQ(request.terms->token_login, plan.terms->token_login);
    }
    // One terms object per token, shared by every request that sends it.
    EXPECT_EQ(plan.requests[0].terms, plan.terms);
    EXPECT_EQ(plan.requests[1].terms, plan.requests[3].terms);
    EXPECT_NE(plan.requests[1].terms, plan.terms);
    EXPECT_EQ(plan.requests[4].terms, plan.terms);
    EXPECT_EQ(plan.requests[7].terms, plan.terms);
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
        entries, {.owner = "mirror-{owner}", .source_token = std::nullopt, .token_login = "me"},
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
        entries, {.owner = "mirror-{owner}", .source_token = std::nullopt}, false,
        [] { return std::chrono::hours(1); }, owners);
    EXPECT_FALSE(unknown.name_holders_known());
}

TEST(MigrationPlan, a_host_s_token_goes_with_its_private_repositories_under_each_owner) {
    core::HostTokens tokens;
    tokens.add("lab.example", "glpat-lab");
    core::MirrorList entries;
    entries.add_found("https://lab.example/acme/a", discovered_private, "", "acme");
    entries.add_found("https://lab.example/tools/b", discovered_private, "", "tools");
    entries.add_found("https://lab.example/acme/c", discovered_private, "", "acme");
    entries.add_found("https://lab.example/acme/d", discovered_public, "", "acme");
    const core::MigrationPlan plan = core::plan_migrations(
        entries, {.owner = "m-{owner}", .source_token = "ghp_typed", .token_login = "me"}, false,
        [] { return std::chrono::hours(1); }, {"m-acme", "m-tools"}, tokens);
    const std::vector<std::optional<std::string>> owners = {"m-acme", "m-tools", "m-acme",
                                                            "m-acme"};
    const std::vector<std::optional<std::string>> sent = {"glpat-lab", "glpat-lab", "glpat-lab",
                                                          std::nullopt};
    for (std::size_t index = 0; index < owners.size(); ++index) {
        EXPECT_EQ(plan.requests[index].owner(), owners[index]) << index;
        EXPECT_EQ(plan.requests[index].auth_token(), sent[index]) << index;
    }
    // One terms object per owner and token, whatever the number of requests.
    EXPECT_EQ(plan.requests[0].terms, plan.requests[2].terms);
    EXPECT_NE(plan.requests[0].terms, plan.requests[1].terms);
    EXPECT_NE(plan.requests[0].terms, plan.requests[3].terms);
}

} // namespace

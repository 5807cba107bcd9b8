// SPDX-License-Identifier: MIT
#include "core/forges/account_address.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(AccountAddress, reads_an_account_s_server_path_and_known_forge_or_says_why_not) {
    using core::ForgeKind;
    struct Case {
        std::string text;
        // Empty for an address that is refused.
        std::string origin;
        std::string host;
        std::string path;
        std::optional<ForgeKind> known;
        std::string error;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"https://gitlab.com/acme", "https://gitlab.com", "gitlab.com", "acme", ForgeKind::gitlab, ""},
        {"https://gitlab.com/acme/tools/deep", "https://gitlab.com", "gitlab.com", "acme/tools/deep", ForgeKind::gitlab, ""},
        {"https://gitlab.com/acme/tools/", "https://gitlab.com", "gitlab.com", "acme/tools", ForgeKind::gitlab, ""},
        {"https://gitlab.com/acme/tools.git", "https://gitlab.com", "gitlab.com", "acme/tools", ForgeKind::gitlab, ""},
        {"HTTPS://CodeBerg.ORG/Forge_Org", "https://codeberg.org", "codeberg.org", "Forge_Org", ForgeKind::forgejo, ""},
        {"https://gitea.com/me", "https://gitea.com", "gitea.com", "me", ForgeKind::gitea, ""},
        {"https://github.com/octo", "https://github.com", "github.com", "octo", ForgeKind::github, ""},
        {"https://git.example.org:8443/team.dev", "https://git.example.org:8443", "git.example.org", "team.dev", std::nullopt, ""},
        {"http://127.0.0.2:3000/org", "http://127.0.0.2:3000", "127.0.0.2", "org", std::nullopt, ""},
        {"http://localhost/org", "http://localhost", "localhost", "org", std::nullopt, ""},
        // A known name under another host is not that forge.
        {"https://gitlab.com.evil.example/acme", "https://gitlab.com.evil.example", "gitlab.com.evil.example", "acme", std::nullopt, ""},
        {"http://gitlab.com/acme", "", "", "", std::nullopt, "must start with https://"},
        {"ftp://gitlab.com/acme", "", "", "", std::nullopt, "must start with https:// or http://"},
        {"https://gitlab.com", "", "", "", std::nullopt, "no path after the host"},
        {"https://gitlab.com/", "", "", "", std::nullopt, "no path after the host"},
        {"https://gitlab.com/.git", "", "", "", std::nullopt, "'.git' is no account's name"},
        {"https://gitlab.com/acme?page=2", "", "", "", std::nullopt, "query (?) or a fragment (#)"},
        {"https://gitlab.com/acme#readme", "", "", "", std::nullopt, "query (?) or a fragment (#)"},
        {"https://me:token@gitlab.com/acme", "", "", "", std::nullopt, "user name or a password"},
        {"https://token@gitlab.com/acme", "", "", "", std::nullopt, "user name or a password"},
        {"https:///acme", "", "", "", std::nullopt, "names no host"},
        {"https://git lab.com/acme", "", "", "", std::nullopt, "names no host"},
        {"https://gitlab.com:0/acme", "", "", "", std::nullopt, "port"},
        {"https://gitlab.com:99999/acme", "", "", "", std::nullopt, "port"},
        {"https://gitlab.com:/acme", "", "", "", std::nullopt, "port"},
        {"https://gitlab.com/acme//tools", "", "", "", std::nullopt, "names no account"},
        {"https://gitlab.com/acme/../tools", "", "", "", std::nullopt, "names no account"},
        {"https://gitlab.com/acme%2Ftools", "", "", "", std::nullopt, "names no account"},
        {"https://gitlab.com/groups/-/acme", "", "", "", std::nullopt, "'-' is no account's name"},
        {"https://gitlab.com/ac me", "", "", "", std::nullopt, "names no account"},
        {"https://gitlab.com/acme\n", "", "", "", std::nullopt, "names no account"},
        {"https://gitlab.com/ac\x01me", "", "", "", std::nullopt, "names no account"},
        {"https://gitlab.com\r/acme", "", "", "", std::nullopt, "names no host"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = core::parse_account_address(c.text);
        if (c.origin.empty()) {
            ASSERT_FALSE(parsed);
            EXPECT_THAT(parsed.error().message, HasSubstr(c.error));
            EXPECT_THAT(parsed.error().message, Not(HasSubstr("token")));
            continue;
        }
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(parsed->web.origin(), c.origin);
        EXPECT_EQ(parsed->web.host, c.host);
        EXPECT_EQ(parsed->path(), c.path);
        EXPECT_EQ(parsed->known, c.known);
    }
}

TEST(AccountAddress, only_gitlab_s_groups_nest_and_stars_are_one_user_s) {
    using core::AccountRole;
    using core::ForgeKind;
    struct Case {
        ForgeKind kind;
        std::string text;
        AccountRole role;
        bool fits;
    };
    const std::vector<Case> cases = {
        {ForgeKind::gitlab, "https://gitlab.com/acme", AccountRole::owner, true},
        {ForgeKind::gitlab, "https://gitlab.com/acme/tools/deep", AccountRole::owner, true},
        {ForgeKind::gitlab, "https://gitlab.com/me", AccountRole::starring, true},
        {ForgeKind::gitlab, "https://gitlab.com/acme/tools", AccountRole::starring, false},
        {ForgeKind::forgejo, "https://codeberg.org/org", AccountRole::owner, true},
        {ForgeKind::forgejo, "https://codeberg.org/org/repo", AccountRole::owner, false},
        {ForgeKind::gitea, "https://h.example/me", AccountRole::starring, true},
        {ForgeKind::gitea, "https://h.example/me/x", AccountRole::starring, false},
        {ForgeKind::github, "https://github.com/octo/hello", AccountRole::owner, false},
        {ForgeKind::github_enterprise, "https://ghe.example/octo", AccountRole::owner, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = core::parse_account_address(c.text);
        ASSERT_TRUE(parsed);
        const auto shape = core::check_account_shape(c.kind, *parsed, c.role);
        EXPECT_EQ(shape.ok(), c.fits);
        if (!shape) {
            EXPECT_THAT(shape.error().message, HasSubstr(std::string(core::forge_name(c.kind))));
        }
    }
}

} // namespace

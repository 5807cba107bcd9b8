// SPDX-License-Identifier: MIT
#include "core/forges/forge_probe.hpp"
#include "core/net/curl_handle.hpp"
#include "tests/unit/forges/canned_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using core::ForgeKind;
using forgetest::Canned;
using forgetest::CannedServer;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

TEST(ForgeProbe, tells_each_forge_by_its_own_api_asking_no_more_than_it_needs) {
    const std::string v1 = "/api/v1/version";
    const std::string v4 = "/api/v4/version";
    const std::string v3 = "/api/v3/meta";
    struct Case {
        std::string name;
        std::map<std::string, Canned> replies;
        std::optional<std::string> token;
        // Nothing when none matches.
        std::optional<ForgeKind> kind;
        std::string version;
        std::vector<std::string> asked;
    };
    const std::vector<Case> cases = {
        {"Gitea",
         {{v1, {200, R"({"version":"1.22.3"})"}}},
         std::nullopt,
         ForgeKind::gitea,
         "1.22.3",
         {v1}},
        {"Forgejo",
         {{v1, {200, R"({"version":"11.0.3+gitea-1.22.0"})"}}},
         std::nullopt,
         ForgeKind::forgejo,
         "11.0.3+gitea-1.22.0",
         {v1}},
        {"GitLab with a token",
         {{v4, {200, R"({"version":"17.5.0","revision":"x"})"}}},
         "glpat-1",
         ForgeKind::gitlab,
         "",
         {v1, v4}},
        {"GitLab by its refusal",
         {{v4, {401, R"({"message":"401 Unauthorized"})"}}},
         std::nullopt,
         ForgeKind::gitlab,
         "",
         {v1, v4}},
        {"GitHub Enterprise",
         {{v3, {200, R"({"verifiable_password_authentication":true,"installed_version":"3.14"})"}}},
         std::nullopt,
         ForgeKind::github_enterprise,
         "",
         {v1, v4, v3}},
        {"a 401 of another shape",
         {{v4, {401, R"({"message":"Unauthorized"})"}}},
         std::nullopt,
         std::nullopt,
         "",
         {v1, v4, v3}},
        {"a web server", {{v1, {200, "<html>"}}}, std::nullopt, std::nullopt, "", {v1, v4, v3}},
        {"a server that moved",
         {{v1, {301, "", {{"Location", "https://moved.example/api/v1/version"}}}}},
         std::nullopt,
         std::nullopt,
         "(it redirects to https://moved.example/api/v1/version)",
         {v1, v4, v3}},
        {"a version in control characters",
         {{v1, {200, R"({"version":"1.2\u001b[2J"})"}}},
         std::nullopt,
         ForgeKind::gitea,
         "1.2\\x1b[2J",
         {v1}},
    };
    const core::CurlGlobal curl;
    const core::HttpTransport transport;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CannedServer server;
        for (const auto& [target, reply] : c.replies) {
            server.on(target, reply);
        }
        const auto probed = core::probe_forge(transport, server.base(), c.token);
        std::vector<std::string> asked;
        for (const forgetest::Seen& seen : server.seen()) {
            asked.push_back(seen.target);
            // The token goes with GitLab's question alone.
            EXPECT_EQ(seen.private_token, seen.target == v4 && c.token ? *c.token : "");
            EXPECT_EQ(seen.authorization, "");
        }
        EXPECT_THAT(asked, ElementsAreArray(c.asked));
        if (!c.kind) {
            ASSERT_FALSE(probed);
            EXPECT_TRUE(probed.error().answered);
            // For a server that moved, `version` holds where it says it went.
            EXPECT_THAT(probed.error().message,
                        HasSubstr("answers as none of GitHub Enterprise, GitLab, Gitea or Forgejo" +
                                  (c.version.empty() ? "" : " " + c.version)));
            continue;
        }
        ASSERT_TRUE(probed) << probed.error().message;
        EXPECT_EQ(probed->kind, *c.kind);
        EXPECT_EQ(probed->version, c.version);
    }
}

TEST(ForgeProbe, a_server_that_cannot_be_asked_is_no_wrong_address) {
    const core::CurlGlobal curl;
    const core::HttpTransport transport;
    std::string base;
    {
        const CannedServer gone;
        base = gone.base();
    }
    const auto probed = core::probe_forge(transport, base, std::nullopt);
    ASSERT_FALSE(probed);
    EXPECT_FALSE(probed.error().answered);
    EXPECT_THAT(probed.error().message, HasSubstr("/api/v1/version failed"));
}

} // namespace

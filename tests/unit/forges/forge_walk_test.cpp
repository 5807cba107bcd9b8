// SPDX-License-Identifier: MIT
#include "core/forges/forge_walk.hpp"
#include "core/net/curl_handle.hpp"
#include "tests/unit/forges/canned_server.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using core::AccountRole;
using core::ForgeKind;
using forgetest::Canned;
using forgetest::CannedServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string TOKEN = "glpat-walk-7Hq";
const std::string GROUP_QUERY = "include_subgroups=true&with_shared=false&per_page=100";
const std::string KEYSET = "&pagination=keyset&order_by=id&sort=asc";

std::string gitlab_project(const std::string& base, const std::string& path,
                           const std::string& visibility = "public") {
    return fmt::format(R"({{"path":"{}","http_url_to_repo":"{}/acme/{}.git","visibility":"{}"}})",
                       path, base, path, visibility);
}

std::string gitea_repository(const std::string& base, const std::string& name,
                             bool is_private = false) {
    return fmt::format(R"({{"name":"{}","clone_url":"{}/org/{}.git","private":{}}})", name, base,
                       name, is_private ? "true" : "false");
}

// A walk of one listing against a canned server.
struct Walk {
    const core::CurlGlobal curl;
    const core::HttpTransport transport;
    CannedServer server;
    std::vector<std::string> waits;

    [[nodiscard]] core::ForgeClient client(ForgeKind kind,
                                           std::optional<std::string> token = TOKEN) {
        return {transport,
                kind,
                server.base(),
                "127.0.0.1",
                std::move(token),
                [this](std::chrono::system_clock::time_point, const std::string& shown) {
                    waits.push_back(shown);
                }};
    }

    [[nodiscard]] std::vector<std::string> targets() const {
        std::vector<std::string> seen;
        for (const forgetest::Seen& request : server.seen()) {
            seen.push_back(request.target);
        }
        return seen;
    }
};

core::Result<core::ListedAccount> list(const core::ForgeClient& client, AccountRole role,
                                       const std::string& path,
                                       const core::RepositoryFilter& filter = {}) {
    return core::list_forge_account(client, {.role = role, .path = path}, filter,
                                    [](std::size_t, std::size_t) {});
}

std::vector<std::string> names(const std::vector<core::DiscoveredRepository>& repositories) {
    std::vector<std::string> listed;
    listed.reserve(repositories.size());
    for (const core::DiscoveredRepository& repository : repositories) {
        listed.push_back(repository.name);
    }
    return listed;
}

TEST(ForgeWalk, lists_a_gitlab_group_with_its_subgroups_by_keyset_pages_with_its_token) {
    Walk walk;
    const std::string& base = walk.server.base();
    const std::string first = "/api/v4/groups/acme%2Ftools/projects?" + GROUP_QUERY + KEYSET;
    const std::string second = "/api/v4/groups/acme%2Ftools/projects?cursor=abc&per_page=100";
    walk.server.on(first, {200,
                           "[" + gitlab_project(base, "one") + "]",
                           {{"Link", "<" + base + second + ">; rel=\"next\""}}});
    walk.server.on(second, {200, "[" + gitlab_project(base, "two", "private") + "]"});
    const auto listed = list(walk.client(ForgeKind::gitlab), AccountRole::owner, "acme/tools");
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_THAT(names(listed->repositories), ElementsAre("one", "two"));
    EXPECT_TRUE(listed->repositories[1].is_private);
    EXPECT_EQ(listed->repositories[0].account, "acme/tools");
    EXPECT_EQ(listed->count.description, "the repositories of 'acme/tools'");
    EXPECT_EQ(listed->count.found, 2U);
    EXPECT_EQ(listed->count.kept, 2U);
    EXPECT_THAT(walk.targets(), ElementsAre(first, second));
    for (const forgetest::Seen& seen : walk.server.seen()) {
        EXPECT_EQ(seen.private_token, TOKEN);
        EXPECT_EQ(seen.authorization, "");
    }
}

TEST(ForgeWalk, falls_back_to_offset_pages_where_gitlab_offers_no_keyset) {
    for (const int refusal : {400, 405}) {
        SCOPED_TRACE(refusal);
        Walk walk;
        const std::string& base = walk.server.base();
        const std::string route = "/api/v4/users/me/starred_projects?per_page=100";
        walk.server.on(route + KEYSET, {refusal, R"({"message":"keyset not offered"})"});
        walk.server.on(route, {200,
                               "[" + gitlab_project(base, "one") + "]",
                               {{"X-Next-Page", "2"}, {"X-Page", "1"}}});
        walk.server.on(route + "&page=2",
                       {200, "[" + gitlab_project(base, "two") + "]", {{"X-Next-Page", ""}}});
        const auto listed = list(walk.client(ForgeKind::gitlab), AccountRole::starring, "me");
        ASSERT_TRUE(listed) << listed.error().message;
        EXPECT_THAT(names(listed->repositories), ElementsAre("one", "two"));
        EXPECT_EQ(listed->count.description, "the repositories starred by 'me'");
        EXPECT_THAT(walk.targets(), ElementsAre(route + KEYSET, route, route + "&page=2"));
    }
}

TEST(ForgeWalk, a_path_that_is_no_group_is_a_user_unless_it_nests) {
    Walk walk;
    const std::string& base = walk.server.base();
    walk.server.on("/api/v4/users/solo/projects?per_page=100" + KEYSET,
                   {200, "[" + gitlab_project(base, "mine") + "]"});
    const core::ForgeClient client = walk.client(ForgeKind::gitlab);
    const auto user = list(client, AccountRole::owner, "solo");
    ASSERT_TRUE(user) << user.error().message;
    EXPECT_THAT(names(user->repositories), ElementsAre("mine"));
    EXPECT_THAT(walk.targets(), ElementsAre("/api/v4/groups/solo/projects?" + GROUP_QUERY + KEYSET,
                                            "/api/v4/users/solo/projects?per_page=100" + KEYSET));

    const auto nested = list(client, AccountRole::owner, "acme/ghost");
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().message, "cannot list the repositories of 'acme/ghost' on GitLab "
                                      "(127.0.0.1): no such group (404 404 Not Found)");
    EXPECT_EQ(walk.targets().size(), 3U);
}

TEST(ForgeWalk, says_why_a_listing_stops_before_its_end) {
    struct Case {
        std::string name;
        ForgeKind kind;
        std::optional<std::string> token;
        Canned reply;
        std::string error;
    };
    const std::string gitea_org = "/api/v1/orgs/org/repos?limit=50&page=1";
    const std::string gitlab_group = "/api/v4/groups/org/projects?" + GROUP_QUERY + KEYSET;
    const std::vector<Case> cases = {
        {"no token",
         ForgeKind::gitlab,
         std::nullopt,
         {401, R"({"message":"401 Unauthorized"})"},
         "GitLab asks for a token (401 401 Unauthorized)"},
        {"refused token",
         ForgeKind::gitea,
         TOKEN,
         {401, R"({"message":"token is required"})"},
         "Gitea refused the token (401 token is required)"},
        {"forbidden",
         ForgeKind::forgejo,
         TOKEN,
         {403, R"({"message":"forbidden"})"},
         "Forgejo refused the request (403 forbidden)"},
        {"server error", ForgeKind::gitlab, TOKEN, {500, "oops"}, "GitLab answered 500 oops"},
        {"not a listing",
         ForgeKind::gitea,
         TOKEN,
         {200, "{}"},
         "page 1: the reply is not a list of repositories"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Walk walk;
        walk.server.on(c.kind == ForgeKind::gitlab ? gitlab_group : gitea_org, c.reply);
        const auto listed = list(walk.client(c.kind, c.token), AccountRole::owner, "org");
        ASSERT_FALSE(listed);
        EXPECT_THAT(listed.error().message, HasSubstr(c.error));
    }
}

TEST(ForgeWalk, waits_out_a_rate_limit_and_asks_again) {
    Walk walk;
    const std::string route = "/api/v4/groups/acme/projects?" + GROUP_QUERY + KEYSET;
    walk.server.on(route, {429, R"({"message":"Retry later"})", {{"Retry-After", "0"}}});
    walk.server.on(route, {429, "{}", {{"RateLimit-Reset", "1"}}});
    walk.server.on(route, {200, "[" + gitlab_project(walk.server.base(), "one") + "]"});
    const auto listed = list(walk.client(ForgeKind::gitlab), AccountRole::owner, "acme");
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_THAT(names(listed->repositories), ElementsAre("one"));
    EXPECT_EQ(walk.waits.size(), 2U);
    EXPECT_EQ(walk.targets().size(), 3U);
}

TEST(ForgeWalk, sends_the_token_to_its_own_server_alone_and_follows_nothing_elsewhere) {
    // Another server on another loopback address, where a redirect or a link points.
    CannedServer elsewhere("127.0.0.2");
    const std::string away = elsewhere.base() + "/api/v1/orgs/org/repos?limit=50&page=2";
    struct Case {
        std::string name;
        Canned first;
    };
    const std::vector<Case> cases = {
        {"a redirect", {302, "", {{"Location", away}}}},
        {"a link", {200, "[]", {{"Link", "<" + away + ">; rel=\"next\""}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Walk walk;
        walk.server.on("/api/v1/orgs/org/repos?limit=50&page=1", c.first);
        const auto listed = list(walk.client(ForgeKind::gitea), AccountRole::owner, "org");
        ASSERT_FALSE(listed);
        EXPECT_THAT(listed.error().message,
                    HasSubstr("which is not on " + walk.server.base() + "; not followed"));
        EXPECT_EQ(walk.server.seen().at(0).authorization, "token " + TOKEN);
    }
    EXPECT_TRUE(elsewhere.seen().empty());
}

TEST(ForgeWalk, lists_a_gitea_user_when_no_organisation_has_the_name_by_its_total_count) {
    Walk walk;
    const std::string& base = walk.server.base();
    const std::string route = "/api/v1/users/ann/repos?limit=50";
    walk.server.on(route + "&page=1",
                   {200,
                    "[" + gitea_repository(base, "a") + "," + gitea_repository(base, "b") + "]",
                    {{"X-Total-Count", "3"}}});
    walk.server.on(route + "&page=2",
                   {200, "[" + gitea_repository(base, "c", true) + "]", {{"X-Total-Count", "3"}}});
    const auto listed = list(walk.client(ForgeKind::gitea), AccountRole::owner, "ann");
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_THAT(names(listed->repositories), ElementsAre("a", "b", "c"));
    EXPECT_TRUE(listed->repositories[2].is_private);
    EXPECT_THAT(walk.targets(), ElementsAre("/api/v1/orgs/ann/repos?limit=50&page=1",
                                            route + "&page=1", route + "&page=2"));
    for (const forgetest::Seen& seen : walk.server.seen()) {
        EXPECT_EQ(seen.authorization, "token " + TOKEN);
        EXPECT_EQ(seen.private_token, "");
    }
}

TEST(ForgeWalk, follows_gitea_s_links_and_leaves_out_private_ones_cloned_elsewhere) {
    Walk walk;
    const std::string& base = walk.server.base();
    const std::string route = "/api/v1/users/fan/starred?limit=50";
    walk.server.on(route + "&page=1",
                   {200,
                    "[" + gitea_repository(base, "kept") + "," +
                        gitea_repository("https://other.example", "hidden", true) + "]",
                    {{"Link", "<" + base + route + "&page=2>; rel=\"next\""}}});
    walk.server.on(route + "&page=2", {200,
                                       R"([{"name":"forked","clone_url":")" + base +
                                           R"(/org/forked.git","fork":true}])",
                                       {{"Link", "<" + base + route + "&page=1>; rel=\"prev\""}}});
    const auto listed = list(walk.client(ForgeKind::forgejo), AccountRole::starring, "fan",
                             {.skip_forks = true, .include = {}, .exclude = {}});
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_THAT(names(listed->repositories), ElementsAre("kept"));
    EXPECT_THAT(names(listed->left_out), ElementsAre("hidden"));
    EXPECT_EQ(listed->left_out[0].account, "fan");
    EXPECT_EQ(listed->count.found, 3U);
    EXPECT_EQ(listed->count.kept, 1U);
    EXPECT_EQ(listed->count.left_out, 1U);
}

TEST(ForgeWalk, sets_the_page_of_an_address) {
    EXPECT_EQ(core::with_page("https://h/a?limit=50&page=1", 2), "https://h/a?limit=50&page=2");
    EXPECT_EQ(core::with_page("https://h/a?page=1&limit=50", 3), "https://h/a?page=3&limit=50");
    EXPECT_EQ(core::with_page("https://h/a?per_page=100", 2), "https://h/a?per_page=100&page=2");
    EXPECT_EQ(core::with_page("https://h/a", 2), "https://h/a?page=2");
}

} // namespace

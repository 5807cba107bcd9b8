// SPDX-License-Identifier: MIT
// Checks the fake GitLab the way a client sees it, through libcurl, against the facts of
// /work/shared/forges/README.md.
#include "tests/support/fake_gitlab.hpp"
#include "tests/support/http_test_client.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using testsupport::FakeGitLab;
using testsupport::GitLabFault;
using testsupport::GitLabVisibility;
using testsupport::HttpReply;
using Kind = GitLabFault::Kind;

// Whole header lines, one in each of the two forms a token can come in, so cases that switch
// between them exercise both. The server knows these tokens once populate() has registered them;
// before that they would be unknown tokens and get a 401.
const std::string kAlice = "PRIVATE-TOKEN: alice-token";
const std::string kBob = "Authorization: Bearer bob-token";

// Hands back the server's own answer: the redirect cases below see the 301 and its Location, not
// what lies behind them. It passes no CA file, so the HTTPS test calls send_request() itself.
HttpReply get(const std::string& url, const std::vector<std::string>& headers = {}) {
    return testsupport::send_request({.url = url, .headers = headers});
}

// Keeps the listing's order, so comparing the result checks order as well as content. at() throws
// when the field is missing or when the body is an error object instead of an array, which fails
// the test rather than yielding a wrong list.
std::vector<std::string> paths(const nlohmann::json& page) {
    std::vector<std::string> out;
    for (const auto& project : page) {
        out.push_back(project.at("path_with_namespace").get<std::string>());
    }
    return out;
}

// Groups three deep, one private; projects of every visibility, archived, shared with a group
// and forked; alice is a member of acme, bob of other; bob stars three projects.
void populate(FakeGitLab& server) {
    // Users come first because the groups below name them as members. Their order matters too:
    // alice gets id 1 and bob id 2, which "/users/1/projects" and the expected namespace of bob's
    // fork rely on.
    server.add_user("alice");
    server.add_user("bob");
    // Group ids count up from 101 in this order, and a parent must precede its subgroups. So
    // acme/tools is 102 and acme/tools/cli is 103 with parent_id 102, as the namespace check
    // expects.
    server.add_group("acme", {.members = {"alice"}});
    server.add_group("acme/tools");
    server.add_group("acme/tools/cli");
    // Alice is not named here, yet she sees this group through her membership of acme. Bob and
    // callers without a token get the same 404 as for a group that does not exist.
    server.add_group("acme/secret", {.visibility = GitLabVisibility::Private});
    server.add_group("other", {.members = {"bob"}});
    // The order of these calls fixes the ids, the creation times and the newest-first listings.
    // Inserting a project in the middle shifts the expected values in several tests; a test that
    // needs another one adds it after populate().
    server.add_project("acme", "www", {.description = "The site"});                     // 1001
    server.add_project("acme", "intranet", {.visibility = GitLabVisibility::Internal}); // 1002
    server.add_project("acme", "vault", {.visibility = GitLabVisibility::Private});     // 1003
    server.add_project("acme", "old", {.archived = true});                              // 1004
    server.add_project("acme/tools", "hammer");                                         // 1005
    server.add_project("acme/tools/cli", "drill", {.visibility = GitLabVisibility::Private});
    server.add_project("acme/secret", "plans", {.visibility = GitLabVisibility::Private});
    server.add_project("other", "lib", {.visibility = GitLabVisibility::Private}); // 1008
    server.add_project("other", "shared-tools");                                   // 1009
    server.add_project("alice", "dotfiles");                                       // 1010
    server.add_project("alice", "notes", {.visibility = GitLabVisibility::Private});
    server.add_project("bob", "fork-of-www", {.forked_from = "acme/www"});     // 1012
    // The source is private: a caller without a token sees the fork but not where it came from,
    // while alice, a member of acme, sees both.
    server.add_project("bob", "fork-of-vault", {.forked_from = "acme/vault"}); // 1013
    // This private project of another group becomes visible to alice through the share. Bob sees
    // it as a member of other, so he finds it in acme's listing even though he is no member of
    // acme.
    server.share_project("other/lib", "acme");
    server.share_project("other/shared-tools", "acme/tools");
    server.star("bob", "acme/www");
    // Bob may read neither this private project nor acme/vault, so his own token lists one star
    // out of three, while alice's token lists all three. They come back newest project first
    // (notes, vault, www), not in the order they were starred.
    server.star("bob", "alice/notes");
    server.star("bob", "acme/vault");
    server.set_token("alice-token", "alice");
    server.set_token("bob-token", "bob");
}

// Walks a listing by its Link headers as a client would, then checks the edges: a page size above
// the cap, a page past the end, and a listing too long to be counted.
TEST(FakeGitLab, PagesByOffsetWithEveryHeaderGitLabSends) {
    FakeGitLab server;
    server.start();
    server.add_group("acme");
    // Makes p10 to p54, which at 20 a page gives pages of 20, 20 and 5 projects.
    for (int i = 0; i < 45; ++i) {
        server.add_project("acme", "p" + std::to_string(10 + i));
    }
    const std::string at = server.api_url() + "/groups/acme/projects";
    // Puts page before per_page because the server sorts the query by name in its links, and the
    // expected links are compared as whole strings.
    const auto page = [&](int n) { return at + "?page=" + std::to_string(n) + "&per_page=20"; };
    const auto rel = [&](int n, const std::string& r) {
        return "<" + page(n) + ">; rel=\"" + r + "\"";
    };
    // An empty string here means the header is sent with no value. A header left out altogether
    // would compare as nullopt and fail.
    struct Headers {
        std::string page, next, prev, link;
    };
    const std::vector<Headers> pages = {
        {"1", "2", "", rel(2, "next") + ", " + rel(1, "first") + ", " + rel(3, "last")},
        {"2", "3", "1",
         rel(1, "prev") + ", " + rel(3, "next") + ", " + rel(1, "first") + ", " + rel(3, "last")},
        {"3", "", "2", rel(2, "prev") + ", " + rel(1, "first") + ", " + rel(3, "last")},
    };
    std::vector<std::string> seen;
    std::string url = at; // per_page defaults to 20, and the links spell it
    for (const Headers& expected : pages) {
        SCOPED_TRACE(url);
        // The first address has no query at all; the later ones are taken from the server's links,
        // so the links are proved usable and not just well formed.
        const HttpReply reply = get(url);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("content-type"), "application/json");
        EXPECT_EQ(reply.header("x-page"), expected.page);
        EXPECT_EQ(reply.header("x-per-page"), "20");
        EXPECT_EQ(reply.header("x-next-page"), expected.next);
        EXPECT_EQ(reply.header("x-prev-page"), expected.prev);
        EXPECT_EQ(reply.header("x-total"), "45");
        EXPECT_EQ(reply.header("x-total-pages"), "3");
        EXPECT_EQ(reply.header("link"), expected.link);
        for (const auto& project : reply.json()) {
            seen.push_back(project.at("path").get<std::string>());
        }
        // Gives an empty string when there is no rel="next", which must happen after the third
        // page and no sooner, or the next round would request an empty address.
        url = reply.next_link();
    }
    EXPECT_EQ(url, "");
    // GitLab's default order is the newest first.
    ASSERT_EQ(seen.size(), 45U);
    // The last project added is number 10 + 44, so p54 opens the first page and p10, the first
    // added, closes the third.
    EXPECT_EQ(seen.front(), "p54");
    EXPECT_EQ(seen.back(), "p10");

    // The query is kept, sorted by name; per_page is capped at 100; past the end, no prev.
    const HttpReply asc = get(at + "?sort=asc&per_page=500&order_by=id");
    // With 500 cut to 100, all 45 projects fit on one page. That makes page 1 both first and last,
    // with neither prev nor next, and the link spells out page=1 although the request did not.
    EXPECT_EQ(asc.json().size(), 45U);
    EXPECT_EQ(asc.json()[0]["path"], "p10");
    EXPECT_EQ(asc.header("link"), "<" + at +
                                      "?order_by=id&page=1&per_page=100&sort=asc>; "
                                      "rel=\"first\", <" +
                                      at +
                                      "?order_by=id&page=1&per_page=100&sort=asc>; rel=\"last\"");
    // Three pages exist, so page 9 is an empty array and not an error. A client that counts pages
    // by itself must stop on the empty page.
    const HttpReply beyond = get(at + "?page=9");
    EXPECT_EQ(beyond.json(), nlohmann::json::array());
    EXPECT_EQ(beyond.header("x-prev-page"), "");
    EXPECT_EQ(beyond.header("x-next-page"), "");

    // Past the counted items, no totals and no rel="last", the next page still told.
    FakeGitLab uncounted({.counted_items_limit = 44});
    uncounted.start();
    uncounted.add_group("acme");
    for (int i = 0; i < 45; ++i) {
        uncounted.add_project("acme", "p" + std::to_string(10 + i));
    }
    const std::string there = uncounted.api_url() + "/groups/acme/projects?per_page=20";
    const HttpReply first = get(there);
    // The header must be absent here, unlike X-Next-Page on a last page, which is present but
    // empty.
    EXPECT_EQ(first.header("x-total"), std::nullopt);
    EXPECT_EQ(first.header("x-total-pages"), std::nullopt);
    EXPECT_EQ(first.header("x-next-page"), "2");
    EXPECT_EQ(first.header("link"),
              "<" + uncounted.api_url() +
                  "/groups/acme/projects?page=2&per_page=20>; rel=\"next\", <" +
                  uncounted.api_url() + "/groups/acme/projects?page=1&per_page=20>; rel=\"first\"");
    // Page 3 holds the last 5 projects. Its end is still recognised although no total was given.
    EXPECT_EQ(get(there + "&page=3").header("x-next-page"), "");
}

// Follows keyset links in both directions, then checks what is refused. Group listings have keyset
// turned off here, while user listings offer it regardless of that option.
TEST(FakeGitLab, PagesByKeysetLinkingOnFromEveryFullPage) {
    FakeGitLab server({.offset_limit = 2, .keyset_on_group_projects = false});
    server.start();
    server.add_user("alice");
    server.add_group("acme");
    // Adding the two owners' projects in turn leaves gaps in alice's ids: a0 is 1001, g0 is 1002,
    // a1 is 1003. A cursor must therefore be a real project id and cannot be computed from a page
    // number.
    for (int i = 0; i < 5; ++i) {
        server.add_project("alice", "a" + std::to_string(i));
        server.add_project("acme", "g" + std::to_string(i));
    }
    server.add_project("alice", "extra"); // alice has 6: her last keyset page is empty
    // One inner list per page to fetch. The closing empty list stands for the extra request that a
    // full last page causes: 6 projects at 2 a page fill three pages, and the third still links
    // on.
    struct Case {
        std::string path;
        std::string sort;
        std::vector<std::vector<std::string>> pages;
    };
    const std::vector<Case> cases = {
        {"/users/alice/projects", "asc", {{"a0", "a1"}, {"a2", "a3"}, {"a4", "extra"}, {}}},
        {"/users/alice/projects", "desc", {{"extra", "a4"}, {"a3", "a2"}, {"a1", "a0"}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sort);
        std::string url = server.api_url() + c.path +
                          "?pagination=keyset&order_by=id&sort=" + c.sort + "&per_page=2";
        for (const auto& expected : c.pages) {
            // Stops a case whose chain of links ends before the expected number of pages.
            ASSERT_FALSE(url.empty());
            const HttpReply reply = get(url);
            ASSERT_EQ(reply.status, 200);
            std::vector<std::string> names;
            for (const auto& project : reply.json()) {
                names.push_back(project.at("path").get<std::string>());
            }
            EXPECT_EQ(names, expected);
            // Keyset replies carry no page numbers or totals, so a client has just the Link header
            // to go by.
            EXPECT_EQ(reply.header("x-page"), std::nullopt);
            EXPECT_EQ(reply.header("x-total"), std::nullopt);
            url = reply.next_link();
        }
        // The empty page must not link on, or a client following links would never finish.
        EXPECT_EQ(url, "");
    }
    const HttpReply first =
        get(server.api_url() +
            "/users/alice/projects?pagination=keyset&per_page=2&order_by=id&sort=asc");
    // The cursor is the id of the last project on the page: a0 (1001) and a1 (1003) give
    // id_after=1003. The other parameters are kept, sorted by name whatever order they were sent
    // in.
    EXPECT_EQ(first.header("link"), "<" + server.api_url() +
                                        "/users/alice/projects?id_after=1003&order_by=id&"
                                        "pagination=keyset&per_page=2&sort=asc>; rel=\"next\"");

    // Keyset by another order, or on a listing that does not offer it, and offsets past the
    // bound are GitLab's 405.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"/users/alice/projects?pagination=keyset&order_by=name",
         R"({"error":"Keyset pagination is not yet available for this type of request"})"},
        {"/groups/acme/projects?pagination=keyset&order_by=id",
         R"({"error":"Keyset pagination is not yet available for this type of request"})"},
        {"/groups/acme/projects?per_page=1&page=4",
         R"({"error":"Offset pagination has a maximum allowed offset of 2 for requests that )"
         R"(return objects of type Project. Remaining records can be retrieved using keyset )"
         R"(pagination."})"},
    };
    for (const auto& [path, body] : refused) {
        SCOPED_TRACE(path);
        const HttpReply reply = get(server.api_url() + path);
        EXPECT_EQ(reply.status, 405);
        EXPECT_EQ(reply.body, body);
    }
    // The offset here is (3 - 1) * 1 = 2, equal to the bound, and is still served.
    EXPECT_EQ(get(server.api_url() + "/groups/acme/projects?per_page=1&page=3").status, 200);
}

// Each case differs from a neighbour by one parameter or by the caller, so that a failure points
// to one rule. Internal projects appear with any known token, and private ones through ownership,
// membership or a share.
TEST(FakeGitLab, ListsGroupsSubgroupsSharedProjectsAndUsersByToken) {
    FakeGitLab server;
    server.start();
    populate(server);
    // Added after populate() so that the ids there stay as they are. The returned id is used in an
    // address, which checks that a group can be named by number as well as by path.
    const std::string deep_id = std::to_string(server.add_group("acme/tools/cli/deep"));
    server.add_project("acme/tools/cli/deep", "bit"); // 1014
    // The token is a whole header line, or empty for none. "Authorization: token ..." is expected
    // to behave like no token, giving the public list, whereas an unknown token in a known form
    // would be a 401.
    struct Case {
        std::string path;
        std::string token;
        std::vector<std::string> listed; // newest first, as GitLab orders by default
    };
    // Subgroups bring in their own projects but not those shared with them: other/shared-tools,
    // shared with acme/tools, is missing from this listing and appears when acme/tools itself is
    // asked for.
    const std::string all_of_acme = "/groups/acme/projects?include_subgroups=true";
    // clang-format off
    const std::vector<Case> cases = {
        {"/groups/acme/projects", "", {"acme/old", "acme/www"}},
        {"/groups/acme/projects", kAlice, {"other/lib", "acme/old", "acme/vault", "acme/intranet", "acme/www"}},
        {"/groups/acme/projects", kBob, {"other/lib", "acme/old", "acme/intranet", "acme/www"}},
        {"/groups/acme/projects?with_shared=false", kAlice, {"acme/old", "acme/vault", "acme/intranet", "acme/www"}},
        {"/groups/acme/projects?archived=true", kAlice, {"acme/old"}},
        {"/groups/acme/projects?archived=false", "", {"acme/www"}},
        {all_of_acme, kAlice, {"acme/tools/cli/deep/bit", "other/lib", "acme/secret/plans", "acme/tools/cli/drill", "acme/tools/hammer", "acme/old", "acme/vault", "acme/intranet", "acme/www"}},
        {all_of_acme + "&with_shared=false", "", {"acme/tools/cli/deep/bit", "acme/tools/hammer", "acme/old", "acme/www"}},
        {"/groups/acme%2Ftools/projects", "", {"other/shared-tools", "acme/tools/hammer"}},
        {"/groups/ACME%2Ftools/projects?include_subgroups=true", kAlice, {"acme/tools/cli/deep/bit", "other/shared-tools", "acme/tools/cli/drill", "acme/tools/hammer"}},
        {"/groups/" + deep_id + "/projects", kBob, {"acme/tools/cli/deep/bit"}},
        {"/groups/acme%2Fsecret/projects", kAlice, {"acme/secret/plans"}},
        {"/users/alice/projects", "", {"alice/dotfiles"}},
        {"/users/alice/projects", kAlice, {"alice/notes", "alice/dotfiles"}},
        {"/users/alice/projects", "Authorization: Bearer alice-token", {"alice/notes", "alice/dotfiles"}},
        {"/users/alice/projects", "Authorization: token alice-token", {"alice/dotfiles"}},
        {"/users/1/projects", kBob, {"alice/dotfiles"}},
        {"/users/bob/projects", "", {"bob/fork-of-vault", "bob/fork-of-www"}},
        {"/users/bob/starred_projects", "", {"acme/www"}},
        {"/users/bob/starred_projects", kBob, {"acme/www"}},
        {"/users/BOB/starred_projects", kAlice, {"alice/notes", "acme/vault", "acme/www"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " with " + c.token);
        const HttpReply reply = get(server.api_url() + c.path, {c.token});
        ASSERT_EQ(reply.status, 200);
        // The comparison is exact, so a project shown to a caller who may not see it fails the
        // case just as a missing one does.
        EXPECT_EQ(paths(reply.json()), c.listed);
    }
}

// Bodies are compared byte for byte, key order included, because clients may tell the refusals
// apart by their text.
TEST(FakeGitLab, AnswersProjectsVersionAndRefusalsAsGitLabDoes) {
    // Changes the addresses written into replies and not where the server listens; requests still
    // go to api_url().
    FakeGitLab server({.web_url = "https://gitlab.example"});
    server.start();
    populate(server);
    const std::string api = server.api_url();
    struct Case {
        // Group paths must have their slash encoded. "/groups/acme/tools/projects" matches no
        // route, so it answers with the "error" key of an unknown route and not with the "message"
        // of an unknown group.
        std::string path;
        std::string token;
        long status;
        std::string body;
    };
    const std::string unauthorized = R"({"message":"401 Unauthorized"})";
    const std::vector<Case> cases = {
        {"/version", "", 401, unauthorized},
        {"/version", kBob, 200,
         R"({"version":"17.5.0","revision":"6e9f8ff1d2a","kas":{"enabled":false,)"
         R"("externalUrl":null,"version":null},"enterprise":false})"},
        {"/version", "PRIVATE-TOKEN: wrong", 401, unauthorized},
        {"/groups/acme/projects", "Authorization: Bearer wrong", 401, unauthorized},
        {"/groups/nobody/projects", kAlice, 404, R"({"message":"404 Group Not Found"})"},
        {"/groups/999/projects", "", 404, R"({"message":"404 Group Not Found"})"},
        {"/groups/acme%2Fsecret/projects", "", 404, R"({"message":"404 Group Not Found"})"},
        {"/groups/acme%2Fsecret/projects", kBob, 404, R"({"message":"404 Group Not Found"})"},
        {"/users/nobody/projects", "", 404, R"({"message":"404 User Not Found"})"},
        {"/users/nobody/starred_projects", kBob, 404, R"({"message":"404 User Not Found"})"},
        {"/groups/acme/tools/projects", "", 404, R"({"error":"404 Not Found"})"},
        {"/projects", "", 404, R"({"error":"404 Not Found"})"},
        {"/groups/acme/projects?order_by=stars", "", 400,
         R"({"error":"order_by does not have a valid value"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " with " + c.token);
        const HttpReply reply = get(api + c.path, {c.token});
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }
    EXPECT_EQ(FakeGitLab::message_body("404 Group Not Found"),
              R"({"message":"404 Group Not Found"})");

    // The short form in which a fork shows its source, without visibility, archived, empty_repo or
    // namespace. The time is the project's id in minutes after midnight: 1001 minutes are 16 hours
    // and 41 minutes.
    const nlohmann::json www = {
        {"id", 1001},
        {"description", "The site"},
        {"name", "www"},
        {"name_with_namespace", "acme / www"},
        {"path", "www"},
        {"path_with_namespace", "acme/www"},
        {"created_at", "2024-01-01T16:41:00.000Z"},
        {"default_branch", "main"},
        {"ssh_url_to_repo", "git@gitlab.example:acme/www.git"},
        {"http_url_to_repo", "https://gitlab.example/acme/www.git"},
        {"web_url", "https://gitlab.example/acme/www"},
    };
    // The full form of a listed project. Equality covers the whole object, so a field added to the
    // server's output must be added here too. A user's namespace has no parent, and its web_url
    // lacks the "/groups" part that a group's has.
    nlohmann::json fork = {
        {"id", 1012},
        {"description", nullptr},
        {"name", "fork-of-www"},
        {"name_with_namespace", "bob / fork-of-www"},
        {"path", "fork-of-www"},
        {"path_with_namespace", "bob/fork-of-www"},
        {"created_at", "2024-01-01T16:52:00.000Z"},
        {"default_branch", "main"},
        {"ssh_url_to_repo", "git@gitlab.example:bob/fork-of-www.git"},
        {"http_url_to_repo", "https://gitlab.example/bob/fork-of-www.git"},
        {"web_url", "https://gitlab.example/bob/fork-of-www"},
        {"visibility", "public"},
        {"archived", false},
        {"empty_repo", false},
        {"namespace",
         {{"id", 2},
          {"name", "bob"},
          {"path", "bob"},
          {"kind", "user"},
          {"full_path", "bob"},
          {"parent_id", nullptr},
          {"web_url", "https://gitlab.example/bob"}}},
        {"forked_from_project", www},
    };
    // Newest first: index 0 is fork-of-vault (1013) and index 1 is fork-of-www (1012).
    const auto anonymous = get(api + "/users/bob/projects").json();
    EXPECT_EQ(anonymous[1], fork);
    // The source of a fork shows only to those who may read it.
    EXPECT_FALSE(anonymous[0].contains("forked_from_project"));
    const auto member = get(api + "/users/bob/projects", {kAlice}).json();
    EXPECT_EQ(member[0]["forked_from_project"]["path_with_namespace"], "acme/vault");

    const auto group =
        get(api + "/groups/acme%2Ftools/projects?include_subgroups=true", {kAlice}).json();
    // Position 1 follows from the ids: other/shared-tools (1009) precedes drill (1006), which
    // precedes hammer (1005). The assertion guards the checks below against looking at another
    // project.
    ASSERT_EQ(group[1]["path_with_namespace"], "acme/tools/cli/drill");
    EXPECT_EQ(group[1]["namespace"],
              (nlohmann::json{{"id", 103},
                              {"name", "cli"},
                              {"path", "cli"},
                              {"kind", "group"},
                              {"full_path", "acme/tools/cli"},
                              {"parent_id", 102},
                              {"web_url", "https://gitlab.example/groups/acme/tools/cli"}}));
    EXPECT_EQ(group[1]["visibility"], "private");
    const auto own = get(api + "/groups/acme/projects?archived=true").json();
    EXPECT_EQ(own[0]["archived"], true);
    EXPECT_EQ(own[0]["description"], nullptr);
}

// Two servers on different loopback addresses hold the same data, so a redirect from one to the
// other changes host and each server's records show which credentials reached it.
TEST(FakeGitLab, AnswersScriptedFaultsAndRecordsWhichTokenCame) {
    FakeGitLab elsewhere({.bind_address = "127.0.0.2"});
    elsewhere.start();
    populate(elsewhere);
    FakeGitLab server({.bind_address = "127.0.0.3"});
    server.start();
    populate(server);
    ASSERT_EQ(server.base_url(), "http://127.0.0.3:" + std::to_string(server.port()));
    const std::string target = "/api/v4/users/alice/projects?per_page=5";
    // A redirect keeps the path and query and replaces the base. A fault without redirect_base
    // points back to the server that was asked.
    const std::string moved = elsewhere.base_url() + target;
    // Just the listed headers are checked. The status and the body are independent: a ServerError
    // scripted as 503 still carries the "500 Internal Server Error" text.
    struct Case {
        GitLabFault fault;
        long status;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body; // exactly; empty: not checked
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{.kind = Kind::Unauthorized}, 401, {}, R"({"message":"401 Unauthorized"})"},
        {{.kind = Kind::NotFound}, 404, {}, R"({"message":"404 Not Found"})"},
        {{.kind = Kind::ServerError, .status = 503}, 503, {}, R"({"message":"500 Internal Server Error"})"},
        {{.kind = Kind::RateLimited, .retry_after = 7, .reset_epoch = 1'900'000'000}, 429,
         {{"retry-after", "7"}, {"ratelimit-limit", "2000"}, {"ratelimit-remaining", "0"}, {"ratelimit-reset", "1900000000"}, {"ratelimit-resettime", "Sun, 17 Mar 2030 17:46:40 GMT"}, {"content-type", "text/plain"}},
         "Retry later\n"},
        {{.kind = Kind::Redirect, .redirect_base = elsewhere.base_url()}, 301, {{"location", moved}}, ""},
        {{.kind = Kind::Redirect, .status = 302}, 302, {{"location", server.base_url() + target}}, ""},
        {{.kind = Kind::Garbage}, 200, {{"content-type", "application/json"}}, ""},
        {{.kind = Kind::WrongShape}, 200, {}, R"({"data":[]})"},
        {{.kind = Kind::WrongShape, .body = R"({"version":"1.22.3"})"}, 200, {}, R"({"version":"1.22.3"})"},
        {{.kind = Kind::EmptyLinkingOn}, 200, {{"x-next-page", "2"}, {"link", "<" + server.api_url() + "/users/alice/projects?page=2&per_page=5>; rel=\"next\""}}, "[]"},
        {{.kind = Kind::LinkToItself}, 200, {{"x-next-page", "1"}, {"link", "<" + server.base_url() + target + ">; rel=\"next\""}}, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Scripted for one request, so the case uses it up and cannot disturb the next one.
        server.fail_next(1, c.fault);
        const HttpReply reply = get(server.base_url() + target, {kAlice});
        EXPECT_EQ(reply.status, c.status);
        for (const auto& [name, value] : c.headers) {
            EXPECT_EQ(reply.header(name), value) << name;
        }
        if (!c.body.empty()) {
            EXPECT_EQ(reply.body, c.body);
        }
        // The same request again must succeed, which shows the fault was spent and left nothing
        // behind.
        EXPECT_EQ(get(server.base_url() + target, {kAlice}).status, 200);
    }
    server.fail_next(1, {.kind = Kind::Garbage});
    // With exceptions turned off, parse() reports bad input as a discarded value. The reply claims
    // 200 and JSON, so parsing is the one way a client can notice.
    EXPECT_TRUE(
        nlohmann::json::parse(get(server.base_url() + target).body, nullptr, false).is_discarded());
    // The one request sent to this server, made by hand to the redirect's address. The record
    // count below depends on there being no other.
    const HttpReply there = get(moved, {kAlice});
    EXPECT_EQ(paths(there.json()), (std::vector<std::string>{"alice/notes", "alice/dotfiles"}));

    // By raw path, the group's name encoded as sent; by page; cleared.
    server.fail_path("/api/v4/groups/acme%2Ftools/", {.kind = Kind::NotFound}, 2);
    // Waits for a request that names page=2, so the plain listing before it passes. It works once:
    // repeating the page gives 200.
    server.fail_page(2, {.kind = Kind::ServerError});
    const std::vector<std::pair<std::string, long>> sequence = {
        {"/api/v4/groups/acme%2Ftools/projects", 404},
        {"/api/v4/groups/acme/projects", 200},
        {"/api/v4/groups/acme/projects?page=2", 500},
        {"/api/v4/groups/acme/projects?page=2", 200},
        {"/api/v4/groups/acme%2Ftools/projects", 404},
        {"/api/v4/groups/acme%2Ftools/projects", 200},
    };
    for (const auto& [path, status] : sequence) {
        SCOPED_TRACE(path);
        EXPECT_EQ(get(server.base_url() + path).status, status);
    }
    // None of these three is used before the reset, so a single leftover would turn the next
    // request into a 401.
    server.fail_next(3, {.kind = Kind::Unauthorized});
    server.clear_faults();
    EXPECT_EQ(get(server.base_url() + target).status, 200);

    // Each server saw only the requests sent to it, with their credentials.
    const auto records = elsewhere.requests();
    ASSERT_EQ(records.size(), elsewhere.request_count());
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].target, target);
    // Asked for in lower case here and in upper case below: recorded header names match whatever
    // their case.
    EXPECT_EQ(records[0].header("private-token"), "alice-token");
    EXPECT_EQ(records[0].status, 200);
    const auto mine = server.requests();
    EXPECT_EQ(mine.front().header("PRIVATE-TOKEN"), "alice-token");
    // The first request got a scripted 401 and is recorded all the same, with the token it
    // carried.
    EXPECT_EQ(mine.front().status, 401);
    // The last request, sent after the faults were cleared, had no token. A recorded request gives
    // an empty string for a missing header, where a reply gives nullopt.
    EXPECT_EQ(mine.back().header("PRIVATE-TOKEN"), "");
    EXPECT_EQ(mine.back().path, "/api/v4/users/alice/projects");
}

// Leaves web_url empty, so the addresses in the replies come from the server's own base URL,
// scheme and port included.
TEST(FakeGitLab, ServesHttpsWithItsOwnAddressesInTheClones) {
    // Declared before the server and so destroyed after it, since the server is given certificate
    // and key files made for this directory.
    const testsupport::TempDir dir;
    const testsupport::TestPki pki = testsupport::make_test_pki(dir.path());
    FakeGitLab server(
        {.tls = true, .cert_file = pki.server_cert.string(), .key_file = pki.server_key.string()});
    server.start();
    populate(server);
    ASSERT_EQ(server.base_url(), "https://127.0.0.1:" + std::to_string(server.port()));
    // Names the CA certificate made along with the server's, which a client needs to accept a
    // certificate from a private CA.
    const HttpReply reply = testsupport::send_request(
        {.url = server.api_url() + "/users/alice/projects", .ca_file = pki.ca_cert.string()});
    ASSERT_EQ(reply.status, 200);
    // Without a token alice's private notes are hidden, so dotfiles comes first. The HTTP clone
    // address carries the port, while the SSH one has the host alone.
    EXPECT_EQ(reply.json()[0]["http_url_to_repo"], server.base_url() + "/alice/dotfiles.git");
    EXPECT_EQ(reply.json()[0]["ssh_url_to_repo"], "git@127.0.0.1:alice/dotfiles.git");
}

} // namespace

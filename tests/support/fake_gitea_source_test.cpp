// SPDX-License-Identifier: MIT
// Checks the fake Gitea and Forgejo as sources the way a client sees them, through libcurl,
// against the facts of /work/shared/forges/README.md.
#include "tests/support/fake_gitea_source.hpp"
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

using testsupport::FakeGiteaSource;
using testsupport::GiteaOwnerVisibility;
using testsupport::GiteaSourceFault;
using testsupport::GiteaSourceFlavour;
using testsupport::HttpReply;
using Kind = GiteaSourceFault::Kind;

const std::string kAlice = "Authorization: token alice-token";
const std::string kBob = "Authorization: token bob-token";

HttpReply get(const std::string& url, const std::vector<std::string>& headers = {}) {
    return testsupport::send_request({.url = url, .headers = headers});
}

std::vector<std::string> names(const nlohmann::json& page) {
    std::vector<std::string> out;
    for (const auto& repo : page) {
        out.push_back(repo.at("full_name").get<std::string>());
    }
    return out;
}

// Users and organisations of each visibility, alice a member of all three organisations;
// private, internal, archived, forked, mirrored and empty repositories; bob stars four.
void populate(FakeGiteaSource& server) {
    server.add_user("alice");
    server.add_user("bob");
    server.add_organisation("acme", {.members = {"alice"}});
    server.add_organisation("lim",
                            {.visibility = GiteaOwnerVisibility::Limited, .members = {"alice"}});
    server.add_organisation("hush",
                            {.visibility = GiteaOwnerVisibility::Private, .members = {"alice"}});
    server.add_repository("alice", "pub", {.description = "Public"});
    server.add_repository("alice", "secret", {.is_private = true});
    server.add_repository("alice", "copy",
                          {.mirror = true, .original_url = "https://github.com/up/stream.git"});
    server.add_repository("acme", "open");
    server.add_repository("acme", "hidden", {.is_private = true});
    server.add_repository("acme", "old", {.fork = true, .archived = true});
    server.add_repository("lim", "inside");
    server.add_repository("lim", "locked", {.is_private = true});
    server.add_repository("hush", "quiet");
    server.add_repository("bob", "blank", {.empty = true});
    server.star("bob", "alice/pub");
    server.star("bob", "acme/hidden");
    server.star("bob", "lim/inside");
    server.star("bob", "alice/secret");
    server.set_token("alice-token", "alice");
    server.set_token("bob-token", "bob");
}

TEST(FakeGiteaSource, PagesWithGiteasTotalAndLinks) {
    FakeGiteaSource server({.max_response_items = 5, .default_paging_num = 3});
    server.start();
    server.add_organisation("big");
    std::vector<std::string> added;
    for (int i = 0; i < 12; ++i) {
        server.add_repository("big", "r" + std::to_string(10 + i));
        added.push_back("big/r" + std::to_string(10 + i));
    }
    const std::string at = server.api_url() + "/orgs/big/repos";
    const auto rel = [&](const std::string& query, const std::string& r) {
        return "<" + at + "?" + query + ">; rel=\"" + r + "\"";
    };
    struct Case {
        std::string first_query;        // of the first page asked for
        std::vector<std::string> links; // of each page, followed by rel="next"
        std::size_t per_page;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"", {rel("page=2", "next") + "," + rel("page=4", "last"),
              rel("page=3", "next") + "," + rel("page=4", "last") + "," + rel("page=1", "first") + "," + rel("page=1", "prev"),
              rel("page=4", "next") + "," + rel("page=4", "last") + "," + rel("page=1", "first") + "," + rel("page=2", "prev"),
              rel("page=1", "first") + "," + rel("page=3", "prev")}, 3},
        {"?limit=10", {rel("limit=10&page=2", "next") + "," + rel("limit=10&page=3", "last"),
                       rel("limit=10&page=3", "next") + "," + rel("limit=10&page=3", "last") + "," + rel("limit=10&page=1", "first") + "," + rel("limit=10&page=1", "prev"),
                       rel("limit=10&page=1", "first") + "," + rel("limit=10&page=2", "prev")}, 5},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_query);
        std::vector<std::string> seen;
        std::string url = at + c.first_query;
        for (const std::string& link : c.links) {
            const HttpReply reply = get(url);
            ASSERT_EQ(reply.status, 200);
            EXPECT_EQ(reply.header("content-type"), "application/json;charset=utf-8");
            EXPECT_EQ(reply.header("x-total-count"), "12");
            EXPECT_EQ(reply.header("link"), link);
            const auto page = names(reply.json());
            EXPECT_LE(page.size(), c.per_page);
            seen.insert(seen.end(), page.begin(), page.end());
            url = reply.next_link();
        }
        EXPECT_EQ(seen, added);
        EXPECT_EQ(url, "");
    }
    // Past the end: nothing, linking back as from the last page.
    const HttpReply beyond = get(at + "?page=9&limit=5");
    EXPECT_EQ(beyond.json(), nlohmann::json::array());
    EXPECT_EQ(beyond.header("link"),
              rel("limit=5&page=1", "first") + "," + rel("limit=5&page=2", "prev"));
    // One page: no Link at all.
    server.add_organisation("small");
    server.add_repository("small", "only");
    const HttpReply single = get(server.api_url() + "/orgs/small/repos");
    EXPECT_EQ(names(single.json()), std::vector<std::string>{"small/only"});
    EXPECT_EQ(single.header("link"), std::nullopt);
    EXPECT_EQ(single.header("x-total-count"), "1");
    EXPECT_EQ(get(server.api_url() + "/settings/api").json(),
              (nlohmann::json{{"max_response_items", 5},
                              {"default_paging_num", 3},
                              {"default_git_trees_per_page", 1000},
                              {"default_max_blob_size", 10485760}}));
}

TEST(FakeGiteaSource, ListsRepositoriesByTokenAndOwnerVisibility) {
    FakeGiteaSource server;
    server.start();
    populate(server);
    struct Case {
        std::string path;
        std::string token;
        std::vector<std::string> listed; // empty with `missing`
        bool missing = false;            // 404
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"/orgs/acme/repos", "", {"acme/open", "acme/old"}},
        {"/orgs/acme/repos", kAlice, {"acme/open", "acme/hidden", "acme/old"}},
        {"/orgs/acme/repos", kBob, {"acme/open", "acme/old"}},
        {"/users/acme/repos", "", {"acme/open", "acme/old"}},
        {"/users/ACME/repos", kAlice, {"acme/open", "acme/hidden", "acme/old"}},
        {"/orgs/lim/repos", "", {}, true},
        {"/orgs/lim/repos", kBob, {"lim/inside"}},
        {"/orgs/lim/repos", kAlice, {"lim/inside", "lim/locked"}},
        {"/orgs/hush/repos", kBob, {}, true},
        {"/orgs/hush/repos", kAlice, {"hush/quiet"}},
        {"/users/alice/repos", "", {"alice/pub", "alice/copy"}},
        {"/users/alice/repos", kAlice, {"alice/pub", "alice/secret", "alice/copy"}},
        {"/users/alice/repos", "Authorization: Bearer alice-token", {"alice/pub", "alice/secret", "alice/copy"}},
        {"/users/alice/repos", "Authorization: Basic YTpi", {"alice/pub", "alice/copy"}},
        {"/users/alice/repos", kBob, {"alice/pub", "alice/copy"}},
        {"/users/bob/starred", "", {"alice/pub"}},
        {"/users/bob/starred", kBob, {"alice/pub", "lim/inside"}},
        {"/users/bob/starred", kAlice, {"alice/pub", "acme/hidden", "lim/inside", "alice/secret"}},
        {"/users/alice/starred", "", {}},
        {"/orgs/alice/repos", "", {}, true},
        {"/orgs/nobody/repos", kAlice, {}, true},
        {"/users/nobody/repos", "", {}, true},
        {"/users/nobody/starred", "", {}, true},
        {"/repos/search", "", {}, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " with " + c.token);
        const HttpReply reply = get(server.api_url() + c.path, {c.token});
        if (c.missing) {
            EXPECT_EQ(reply.status, 404);
            EXPECT_EQ(reply.body, server.not_found_body());
        } else {
            ASSERT_EQ(reply.status, 200);
            EXPECT_EQ(names(reply.json()), c.listed);
        }
    }
    EXPECT_EQ(server.not_found_body(),
              R"({"errors":null,"message":"The target couldn't be found.",)"
              R"("url":")" +
                  server.base_url() + "/api/swagger\"}\n");

    // Internal is what is neither private nor of a public owner.
    const auto lim = get(server.api_url() + "/orgs/lim/repos", {kAlice}).json();
    EXPECT_EQ(lim[0]["internal"], true);
    EXPECT_EQ(lim[1]["internal"], false);
    EXPECT_EQ(lim[1]["private"], true);
    EXPECT_EQ(get(server.api_url() + "/orgs/hush/repos", {kAlice}).json()[0]["internal"], true);
    EXPECT_EQ(get(server.api_url() + "/orgs/acme/repos").json()[0]["internal"], false);
}

TEST(FakeGiteaSource, AnswersVersionsRepositoriesAndRefusalsAsGiteaAndForgejoDo) {
    struct Flavour {
        GiteaSourceFlavour flavour;
        std::string version;
    };
    for (const Flavour& f : {Flavour{GiteaSourceFlavour::Gitea, "1.22.3"},
                             Flavour{GiteaSourceFlavour::Forgejo, "11.0.3+gitea-1.22.0"}}) {
        SCOPED_TRACE(f.version);
        FakeGiteaSource server({.flavour = f.flavour, .web_url = "https://codeberg.example"});
        server.start();
        populate(server);
        EXPECT_EQ(server.version(), f.version);
        const HttpReply version = get(server.api_url() + "/version");
        EXPECT_EQ(version.status, 200);
        EXPECT_EQ(version.body, R"({"version":")" + f.version + "\"}\n");
        const std::string refused = server.error_body("user does not exist [uid: 0, name: ]");
        EXPECT_EQ(refused, R"({"message":"user does not exist [uid: 0, name: ]","url":")" +
                               server.base_url() + "/api/swagger\"}\n");
        for (const std::string path : {"/version", "/users/alice/repos"}) {
            const HttpReply reply = get(server.api_url() + path, {"Authorization: token wrong"});
            EXPECT_EQ(reply.status, 401);
            EXPECT_EQ(reply.body, refused);
        }
    }

    FakeGiteaSource server({.web_url = "https://codeberg.example"});
    server.start();
    populate(server);
    const auto alice = get(server.api_url() + "/users/alice/repos").json();
    EXPECT_EQ(alice[1], (nlohmann::json{
                            {"id", 3},
                            {"owner",
                             {{"id", 1},
                              {"login", "alice"},
                              {"login_name", ""},
                              {"full_name", ""},
                              {"username", "alice"}}},
                            {"name", "copy"},
                            {"full_name", "alice/copy"},
                            {"description", ""},
                            {"empty", false},
                            {"private", false},
                            {"fork", false},
                            {"template", false},
                            {"parent", nullptr},
                            {"mirror", true},
                            {"size", 24},
                            {"html_url", "https://codeberg.example/alice/copy"},
                            {"url", server.api_url() + "/repos/alice/copy"},
                            {"ssh_url", "git@codeberg.example:alice/copy.git"},
                            {"clone_url", "https://codeberg.example/alice/copy.git"},
                            {"original_url", "https://github.com/up/stream.git"},
                            {"website", ""},
                            {"default_branch", "main"},
                            {"archived", false},
                            {"created_at", "2024-01-01T00:00:00Z"},
                            {"updated_at", "2024-01-01T00:00:00Z"},
                            {"internal", false},
                            {"mirror_interval", "8h0m0s"},
                        }));
    EXPECT_EQ(alice[0]["description"], "Public");
    EXPECT_EQ(alice[0]["original_url"], "");
    const auto acme = get(server.api_url() + "/orgs/acme/repos").json();
    EXPECT_EQ(acme[1]["fork"], true);
    EXPECT_EQ(acme[1]["archived"], true);
    EXPECT_EQ(acme[1]["owner"]["login"], "acme");
    EXPECT_EQ(get(server.api_url() + "/users/bob/repos").json()[0]["empty"], true);
}

TEST(FakeGiteaSource, AnswersScriptedFaultsAndRecordsWhichTokenCame) {
    FakeGiteaSource elsewhere({.bind_address = "127.0.0.4"});
    elsewhere.start();
    populate(elsewhere);
    FakeGiteaSource server({.bind_address = "127.0.0.5"});
    server.start();
    populate(server);
    ASSERT_EQ(server.base_url(), "http://127.0.0.5:" + std::to_string(server.port()));
    const std::string target = "/api/v1/orgs/acme/repos?limit=5";
    const std::string moved = elsewhere.base_url() + target;
    struct Case {
        GiteaSourceFault fault;
        long status;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body; // exactly; empty: not checked
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{.kind = Kind::Unauthorized}, 401, {}, server.error_body("user does not exist [uid: 0, name: ]")},
        {{.kind = Kind::NotFound}, 404, {}, server.not_found_body()},
        {{.kind = Kind::ServerError}, 500, {}, server.error_body("Internal Server Error")},
        {{.kind = Kind::RateLimited, .retry_after = 3}, 429, {{"retry-after", "3"}}, "Too Many Requests\n"},
        {{.kind = Kind::RateLimited, .retry_after = -1}, 429, {}, "Too Many Requests\n"},
        {{.kind = Kind::Redirect, .redirect_base = elsewhere.base_url()}, 301, {{"location", moved}}, ""},
        {{.kind = Kind::Garbage}, 200, {{"content-type", "application/json;charset=utf-8"}}, ""},
        {{.kind = Kind::WrongShape}, 200, {}, "{\"data\":[]}\n"},
        {{.kind = Kind::EmptyLinkingOn}, 200, {{"link", "<" + server.api_url() + "/orgs/acme/repos?limit=5&page=2>; rel=\"next\""}}, "[]\n"},
        {{.kind = Kind::LinkToItself}, 200, {{"link", "<" + server.base_url() + target + ">; rel=\"next\""}, {"x-total-count", "3"}}, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.fail_next(1, c.fault);
        const HttpReply reply = get(server.base_url() + target, {kAlice});
        EXPECT_EQ(reply.status, c.status);
        for (const auto& [name, value] : c.headers) {
            EXPECT_EQ(reply.header(name), value) << name;
        }
        if (!c.body.empty()) {
            EXPECT_EQ(reply.body, c.body);
        }
        EXPECT_EQ(get(server.base_url() + target, {kAlice}).status, 200);
    }
    EXPECT_EQ(get(server.base_url() + target, {kAlice}).header("retry-after"), std::nullopt);
    server.fail_next(1, {.kind = Kind::Garbage});
    EXPECT_TRUE(
        nlohmann::json::parse(get(server.base_url() + target).body, nullptr, false).is_discarded());
    const HttpReply there = get(moved, {kBob});
    EXPECT_EQ(names(there.json()), (std::vector<std::string>{"acme/open", "acme/old"}));

    server.fail_path("/api/v1/users/bob/", {.kind = Kind::NotFound}, 2);
    server.fail_page(3, {.kind = Kind::ServerError});
    const std::vector<std::pair<std::string, long>> sequence = {
        {"/api/v1/users/bob/starred", 404},        {"/api/v1/users/alice/repos", 200},
        {"/api/v1/users/alice/repos?page=3", 500}, {"/api/v1/users/alice/repos?page=3", 200},
        {"/api/v1/users/bob/repos", 404},          {"/api/v1/users/bob/repos", 200},
    };
    for (const auto& [path, status] : sequence) {
        SCOPED_TRACE(path);
        EXPECT_EQ(get(server.base_url() + path).status, status);
    }
    server.fail_next(2, {.kind = Kind::Unauthorized});
    server.clear_faults();
    EXPECT_EQ(get(server.base_url() + target).status, 200);

    // Each server saw only the requests sent to it, with their credentials.
    const auto records = elsewhere.requests();
    ASSERT_EQ(records.size(), elsewhere.request_count());
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].target, target);
    EXPECT_EQ(records[0].header("authorization"), "token bob-token");
    const auto mine = server.requests();
    EXPECT_EQ(mine.front().header("Authorization"), "token alice-token");
    EXPECT_EQ(mine.front().status, 401);
    EXPECT_EQ(mine.back().header("Authorization"), "");
    EXPECT_EQ(mine.back().status, 200);
}

TEST(FakeGiteaSource, ServesHttpsWithItsOwnAddressesInTheClones) {
    const testsupport::TempDir dir;
    const testsupport::TestPki pki = testsupport::make_test_pki(dir.path());
    FakeGiteaSource server(
        {.tls = true, .cert_file = pki.server_cert.string(), .key_file = pki.server_key.string()});
    server.start();
    populate(server);
    ASSERT_EQ(server.base_url(), "https://127.0.0.1:" + std::to_string(server.port()));
    const HttpReply reply = testsupport::send_request(
        {.url = server.api_url() + "/users/bob/repos", .ca_file = pki.ca_cert.string()});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()[0]["clone_url"], server.base_url() + "/bob/blank.git");
}

} // namespace

// SPDX-License-Identifier: MIT
// Checks the fake GitHub the way a client sees it, through libcurl.
#include "tests/support/fake_github.hpp"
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

using testsupport::FakeGitHub;
using testsupport::GitHubFault;
using Kind = GitHubFault::Kind;

// Each test starts its own FakeGitHub on a kernel-chosen port, fills it through direct calls and
// compares the replies to real requests with expected values, often row by row from a table.
// Filling sends no requests, so rate limits and request logs begin at zero. get() is the way to
// the server, and names() reduces a listing to its ordered full names. Tests that share populate()
// rely on the order of its calls, since listing order and ids follow from it.
const std::string kAgent = "User-Agent: ferolan-test";
const std::string kAlice = "Authorization: Bearer alice-token";
// Uses the `token` scheme where kAlice uses `Bearer`, so the tests cover both accepted spellings.
const std::string kBob = "Authorization: token bob-token";

using testsupport::HttpReply;

// A caller's headers replace the default list rather than add to it, so a call that passes its own
// must include kAgent; passing {} sends no User-Agent and draws the 403. ca_file matters only for
// HTTPS.
HttpReply get(const std::string& url, const std::vector<std::string>& headers = {kAgent},
              const std::string& ca_file = {}) {
    return testsupport::send_request({.url = url, .headers = headers, .ca_file = ca_file});
}

// Keeps the order of the page, so comparing the result also checks sorting. An entry without
// full_name throws and fails the test.
std::vector<std::string> names(const nlohmann::json& page) {
    std::vector<std::string> out;
    for (const auto& repo : page) {
        out.push_back(repo.at("full_name").get<std::string>());
    }
    return out;
}

// Two users, an organisation alice belongs to, public, private and forked repositories.
void populate(FakeGitHub& server) {
    // Owners come before their repositories because add_repository() throws for an unknown owner.
    // The order is also part of the expected data: alice, added first, has account id 1001, and
    // alice/secret, the second repository, has id 2.
    server.add_user("alice");
    server.add_user("bob");
    server.add_organisation("acme", {"alice"});
    server.add_repository("alice", "pub");
    server.add_repository("alice", "secret", {.is_private = true});
    server.add_repository("alice", "forked", {.fork = true, .archived = true});
    server.add_repository("acme", "open");
    server.add_repository("acme", "hidden", {.is_private = true});
    server.add_repository("bob", "mine", {.is_private = true});
    // Bob stars two repositories that his own token may not see. The starred listing therefore
    // depends on who asks: bob gets alice/pub alone, while alice, owner of one and member of the
    // other's organisation, gets all three in this order.
    server.star("bob", "alice/pub");
    server.star("bob", "acme/hidden");
    server.star("bob", "alice/secret");
    server.set_token("alice-token", "alice");
    server.set_token("bob-token", "bob");
}

// With 250 repositories and 100 per page there are three pages of 100, 100 and 50, enough for a
// first, a middle and a last page, each with a different set of links. The user and the
// organisation hold the same names, so one expected list serves both.
TEST(FakeGitHub, PaginatesWithGitHubsLinkHeaders) {
    FakeGitHub server;
    server.start();
    server.add_user("alice");
    server.add_organisation("acme");
    std::vector<std::string> expected;
    for (int i = 0; i < 250; ++i) {
        const std::string name = "r" + std::to_string(1000 + i);
        server.add_repository("alice", name);
        server.add_repository("acme", name);
        expected.push_back(name);
    }
    // The id is assigned by the server, so it is asked for; the organisation's Link addresses
    // contain it instead of the name.
    const std::string org_id =
        std::to_string(get(server.base_url() + "/orgs/acme").json()["id"].get<long long>());
    // base_url() returns by value; binding the result to a const reference keeps that string alive
    // to the end of the test.
    const std::string& base = server.base_url();
    struct Case {
        std::string path;
        std::string link_path; // where GitHub's Link addresses point
    };
    for (const Case& c :
         std::vector<Case>{{"/users/alice/repos", "/users/alice/repos"},
                           {"/orgs/acme/repos", "/organizations/" + org_id + "/repos"}}) {
        SCOPED_TRACE(c.path);
        const auto at = [&](int page) {
            return base + c.link_path + "?per_page=100&page=" + std::to_string(page);
        };
        const auto rel = [&](int page, const std::string& r) {
            return "<" + at(page) + ">; rel=\"" + r + "\"";
        };
        // Compared as whole strings, so the order of the relations counts too: prev, next, last,
        // first. The first page has no prev or first, and the last page no next or last.
        const std::vector<std::string> links = {
            rel(2, "next") + ", " + rel(3, "last"),
            rel(1, "prev") + ", " + rel(3, "next") + ", " + rel(3, "last") + ", " + rel(1, "first"),
            rel(2, "prev") + ", " + rel(1, "first"),
        };
        std::vector<std::string> seen;
        // Only the first address is built here. For acme the later pages are therefore fetched
        // through /organizations/{id}/repos, which shows that the addresses in the links work and
        // do not merely look right.
        std::string url = base + c.path + "?per_page=100";
        for (const std::string& link : links) {
            const HttpReply reply = get(url);
            ASSERT_EQ(reply.status, 200);
            EXPECT_EQ(reply.header("link"), link);
            EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
            for (const auto& repo : reply.json()) {
                seen.push_back(repo.at("name").get<std::string>());
            }
            // Follow rel="next" as given; the last page has none.
            url = reply.next_link();
        }
        // Equality with the full list rules out repositories lost, repeated or reordered at the
        // borders between pages.
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(url, "");
    }
    // per_page defaults to 30, is capped at 100; one page has no Link at all.
    EXPECT_EQ(get(base + "/users/alice/repos").json().size(), 30U);
    // Page 3 tells the cap apart: at 100 per page it holds the last 50 of 250, while at 500 per
    // page it would be empty.
    EXPECT_EQ(get(base + "/users/alice/repos?per_page=500&page=3").json().size(), 50U);
    // A page past the end is an empty array, not an error.
    EXPECT_EQ(get(base + "/users/alice/repos?page=9&per_page=100").json(), nlohmann::json::array());
    server.add_user("carol");
    server.add_repository("carol", "only");
    const HttpReply single = get(base + "/users/carol/repos");
    EXPECT_EQ(names(single.json()), std::vector<std::string>{"carol/only"});
    EXPECT_EQ(single.header("link"), std::nullopt);
}

TEST(FakeGitHub, ServesItsApiUnderAPrefixAsGitHubEnterpriseDoes) {
    // Links by id are switched off as well, although the listing below is a user's, whose links
    // carry the name in either case.
    FakeGitHub server({.organisation_links_by_id = false, .api_prefix = "/api/v3"});
    server.start();
    server.add_user("alice");
    for (int i = 0; i < 3; ++i) {
        server.add_repository("alice", "r" + std::to_string(i));
    }
    const std::string api = server.base_url() + "/api/v3";
    EXPECT_EQ(server.api_url(), api);
    const HttpReply meta = get(api + "/meta");
    EXPECT_EQ(meta.status, 200);
    EXPECT_TRUE(meta.json().contains("installed_version"));
    // Three repositories at two per page leave a second page, so the reply must carry a next link;
    // that link has to include the prefix, or a client following it would leave the API.
    const HttpReply page = get(api + "/users/alice/repos?per_page=2");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(names(page.json()), (std::vector<std::string>{"alice/r0", "alice/r1"}));
    EXPECT_NE(page.header("link").value_or("").find("<" + api +
                                                    "/users/alice/repos?per_page=2&"
                                                    "page=2>; rel=\"next\""),
              std::string::npos)
        << page.header("link").value_or("");
    // Outside the prefix, and GitHub.com's own meta at the root, nothing is served.
    for (const char* path : {"/users/alice/repos", "/meta", "/api/v3meta"}) {
        // "/api/v3meta" begins with the prefix but not at a path boundary, so a plain starts-with
        // match would wrongly accept it.
        EXPECT_EQ(get(server.base_url() + path).status, 404) << path;
    }
}

// The rows vary path and token over the same data. /users/{name}/repos stays public even for the
// owner's token, so alice needs /user/repos to see alice/secret. An organisation's private
// repositories show up for a member at /orgs/acme/repos, but not at /users/acme/repos.
TEST(FakeGitHub, ListsPrivateRepositoriesOnlyToTheirOwnersAndMembers) {
    FakeGitHub server;
    server.start();
    populate(server);
    struct Case {
        std::string path;
        std::vector<std::string> headers;
        std::vector<std::string> full_names;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"/users/alice/repos", {kAgent}, {"alice/pub", "alice/forked"}},
        {"/users/alice/repos", {kAgent, kAlice}, {"alice/pub", "alice/forked"}},
        {"/users/acme/repos", {kAgent, kAlice}, {"acme/open"}},
        {"/user/repos", {kAgent, kAlice}, {"alice/pub", "alice/secret", "alice/forked", "acme/open", "acme/hidden"}},
        {"/user/repos?affiliation=owner", {kAgent, kAlice}, {"alice/pub", "alice/secret", "alice/forked"}},
        {"/user/repos?affiliation=owner&visibility=private", {kAgent, kAlice}, {"alice/secret"}},
        {"/user/repos?type=member", {kAgent, kAlice}, {"acme/open", "acme/hidden"}},
        {"/user/repos", {kAgent, kBob}, {"bob/mine"}},
        {"/orgs/acme/repos", {kAgent}, {"acme/open"}},
        {"/orgs/acme/repos", {kAgent, kBob}, {"acme/open"}},
        {"/orgs/acme/repos", {kAgent, kAlice}, {"acme/open", "acme/hidden"}},
        {"/orgs/acme/repos?type=private", {kAgent, kAlice}, {"acme/hidden"}},
        {"/orgs/acme/repos?type=public", {kAgent, kAlice}, {"acme/open"}},
        {"/users/bob/starred", {kAgent}, {"alice/pub"}},
        {"/users/bob/starred", {kAgent, kBob}, {"alice/pub"}},
        {"/users/bob/starred", {kAgent, kAlice}, {"alice/pub", "acme/hidden", "alice/secret"}},
        {"/users/alice/starred", {kAgent}, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The last header is the token where there is one, otherwise the User-Agent, so a failure
        // names the row it came from.
        SCOPED_TRACE(c.path + " with " + c.headers.back());
        const HttpReply reply = get(server.base_url() + c.path, c.headers);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(names(reply.json()), c.full_names);
    }

    // Follows the order of addition: index 1 is alice/secret, 2 is alice/forked and 4 is
    // acme/hidden.
    const auto repos = get(server.base_url() + "/user/repos", {kAgent, kAlice}).json();
    // The whole object is compared, so a field added to or dropped from the server's JSON fails
    // here. `url` points at the fake server itself, while html_url and clone_url use the web_url
    // option's default.
    EXPECT_EQ(repos[1], (nlohmann::json{
                            {"id", 2},
                            {"name", "secret"},
                            {"full_name", "alice/secret"},
                            {"private", true},
                            {"owner", {{"login", "alice"}, {"id", 1001}, {"type", "User"}}},
                            {"html_url", "https://github.com/alice/secret"},
                            {"description", nullptr},
                            {"fork", false},
                            {"url", server.base_url() + "/repos/alice/secret"},
                            {"clone_url", "https://github.com/alice/secret.git"},
                            {"ssh_url", "git@github.com:alice/secret.git"},
                            {"size", 0},
                            {"default_branch", "main"},
                            {"archived", false},
                            {"disabled", false},
                            {"visibility", "private"},
                        }));
    EXPECT_EQ(repos[2]["fork"], true);
    EXPECT_EQ(repos[2]["archived"], true);
    EXPECT_EQ(repos[4]["owner"]["type"], "Organization");
}

// Rows with status 200 hold the account's type in `message`, the others the error text.
// /users/ACME finds acme, so names match in any case; alice is a user, so /orgs/alice is a 404. A
// wrong token gives 401 even on a public listing that needs none.
TEST(FakeGitHub, AnswersAccountsAndRefusalsAsGitHubDoes) {
    FakeGitHub server;
    server.start();
    populate(server);
    struct Case {
        std::string path;
        std::vector<std::string> headers;
        long status;
        std::string message; // error message, or the account's `type`
    };
    const std::vector<Case> cases = {
        {"/users/alice", {kAgent}, 200, "User"},
        {"/users/ACME", {kAgent}, 200, "Organization"},
        {"/orgs/acme", {kAgent}, 200, "Organization"},
        {"/user", {kAgent, kBob}, 200, "User"},
        {"/users/nobody", {kAgent}, 404, "Not Found"},
        {"/users/nobody/repos", {kAgent}, 404, "Not Found"},
        {"/orgs/alice", {kAgent}, 404, "Not Found"},
        {"/orgs/alice/repos", {kAgent}, 404, "Not Found"},
        {"/repos/alice/pub/forks", {kAgent}, 404, "Not Found"},
        {"/user/repos", {kAgent}, 401, "Requires authentication"},
        {"/users/alice/repos", {kAgent, "Authorization: Bearer wrong"}, 401, "Bad credentials"},
        {"/users/alice/repos", {kAgent, "Authorization: Basic YTpi"}, 401, "Bad credentials"},
        {"/user/repos?type=owner&affiliation=owner", {kAgent, kAlice}, 422, "Validation Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " with " + c.headers.back());
        const HttpReply reply = get(server.base_url() + c.path, c.headers);
        ASSERT_EQ(reply.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(reply.json()["type"], c.message);
        } else {
            // Compares bytes rather than parsed JSON, so key order and spacing count. The literal
            // further down pins error_body() itself for one status, which keeps this from being
            // only the server agreeing with itself.
            EXPECT_EQ(reply.body, server.error_body(static_cast<int>(c.status), c.message));
        }
    }
    EXPECT_EQ(get(server.base_url() + "/user", {kAgent, kBob}).json()["login"], "bob");
    EXPECT_EQ(server.error_body(404, "Not Found"),
              R"({"message":"Not Found","documentation_url":"https://docs.github.com/rest",)"
              R"("status":"404"})");

    // The account exists and is public, so the missing User-Agent alone causes the refusal; its
    // body is plain text, not JSON.
    const HttpReply anonymous = get(server.base_url() + "/users/alice", {});
    EXPECT_EQ(anonymous.status, 403);
    EXPECT_EQ(anonymous.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_NE(anonymous.body.find("Please make sure your request has a User-Agent header"),
              std::string::npos);
}

// The rows run in order against one server and build on each other. Anonymous requests share a
// bucket of 2: the third is refused, and `used` stays at 2 because refusals are not counted.
// Alice's token then starts a fresh bucket of 3, and bob's first request reports 1 used although
// alice's is spent.
TEST(FakeGitHub, CountsRequestsAgainstTheRateLimit) {
    FakeGitHub server({.anonymous_limit = 2, .token_limit = 3});
    server.start();
    populate(server);
    const std::string url = server.base_url() + "/users/alice/repos";
    struct Case {
        std::string auth;
        long status;
        std::string remaining;
        std::string used;
    };
    const std::vector<Case> cases = {
        {"", 200, "1", "1"},     {"", 200, "0", "2"},     {"", 403, "0", "2"},
        {kAlice, 200, "2", "1"}, {kAlice, 200, "1", "2"}, {kAlice, 200, "0", "3"},
        {kAlice, 403, "0", "3"}, {kBob, 200, "2", "1"},
    };
    for (const Case& c : cases) {
        const HttpReply reply = get(url, {kAgent, c.auth});
        SCOPED_TRACE(c.auth + " used " + c.used);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("x-ratelimit-limit"), c.auth.empty() ? "2" : "3");
        EXPECT_EQ(reply.header("x-ratelimit-remaining"), c.remaining);
        EXPECT_EQ(reply.header("x-ratelimit-used"), c.used);
        EXPECT_EQ(reply.header("x-ratelimit-resource"), "core");
        const std::string reset = reply.header("x-ratelimit-reset").value_or("");
        // The bound is a time in epoch seconds, so a reset given as the number of seconds left
        // would fail.
        EXPECT_GT(std::stoll(reset), 1'700'000'000LL);
        if (c.status == 403) {
            EXPECT_EQ(reply.json()["message"], "API rate limit exceeded for 127.0.0.1.");
        }
    }
}

TEST(FakeGitHub, AnswersScriptedFaults) {
    FakeGitHub::Options elsewhere_options;
    elsewhere_options.bind_address = "127.0.0.2";
    FakeGitHub elsewhere(elsewhere_options);
    elsewhere.start();
    populate(elsewhere);
    FakeGitHub server;
    server.start();
    populate(server);
    // Has a query so that the Location checks also prove the query survives the redirect.
    const std::string target = "/users/alice/repos?per_page=5";
    const std::string moved = elsewhere.base_url() + target;
    struct Case {
        GitHubFault fault;
        long status;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string message; // of a JSON error body; empty: the body is no JSON
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{.kind = Kind::BadCredentials}, 401, {}, "Bad credentials"},
        {{.kind = Kind::NotFound}, 404, {}, "Not Found"},
        {{.kind = Kind::RateLimited, .reset_epoch = 1'900'000'000}, 403, {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1900000000"}}, "API rate limit exceeded for 127.0.0.1."},
        {{.kind = Kind::RateLimited, .status = 429}, 429, {{"x-ratelimit-remaining", "0"}}, "API rate limit exceeded for 127.0.0.1."},
        {{.kind = Kind::SecondaryLimit, .retry_after = 7}, 429, {{"retry-after", "7"}}, "You have exceeded a secondary rate limit. Please wait a few minutes before you try again."},
        {{.kind = Kind::Redirect, .redirect_base = elsewhere.base_url()}, 301, {{"location", moved}}, "Moved Permanently"},
        {{.kind = Kind::Redirect, .status = 302}, 302, {{"location", server.base_url() + target}}, "Found"},
        {{.kind = Kind::Garbage}, 200, {{"content-type", "application/json; charset=utf-8"}}, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Scripts one fault for one request. The plain 200 at the end of the round shows that it
        // was used up and cannot spill into the next row.
        server.fail_next(1, c.fault);
        // The redirect rows expect 301 and 302 here, so the client must hand back the redirect
        // itself instead of following it.
        const HttpReply reply = get(server.base_url() + target, {kAgent, kAlice});
        EXPECT_EQ(reply.status, c.status);
        for (const auto& [name, value] : c.headers) {
            EXPECT_EQ(reply.header(name), value) << name;
        }
        EXPECT_TRUE(reply.header("x-ratelimit-limit").has_value());
        // With exceptions turned off, parse() returns a discarded value for text that is not JSON.
        // Only the Garbage row has an empty message, so only there must the body fail to parse.
        const auto body = nlohmann::json::parse(reply.body, nullptr, false);
        EXPECT_EQ(body.is_discarded(), c.message.empty());
        if (!c.message.empty()) {
            EXPECT_EQ(body["message"], c.message);
        }
        EXPECT_EQ(get(server.base_url() + target, {kAgent, kAlice}).status, 200);
    }
    // Fetches the Location by hand and without a token, so the second server lists just alice's
    // public repositories.
    const HttpReply there = get(moved, {kAgent});
    EXPECT_EQ(there.status, 200);
    EXPECT_EQ(names(there.json()), (std::vector<std::string>{"alice/pub", "alice/forked"}));

    // By path prefix: the next two starred lists fail, other paths and later requests do not.
    server.fail_path("/users/bob/starred", {.kind = Kind::NotFound}, 2);
    // Without a count the fault applies to each matching request, unlike the two above. Garbage
    // answers 200, so the status alone would not reveal it; the loop checks whether the body
    // parses.
    server.fail_path("/orgs/", {.kind = Kind::Garbage});
    const std::vector<std::pair<std::string, long>> sequence = {
        {"/users/bob/starred", 404}, {"/users/bob/repos", 200}, {"/users/bob/starred", 404},
        {"/users/bob/starred", 200}, {"/orgs/acme/repos", 200}, {"/orgs/acme", 200},
    };
    // The /users/bob/repos request sits between two failing ones to show that a path outside the
    // prefix neither fails nor uses up the count of 2: the second starred request still fails and
    // the third succeeds.
    for (const auto& [path, status] : sequence) {
        SCOPED_TRACE(path);
        const HttpReply reply = get(server.base_url() + path, {kAgent});
        EXPECT_EQ(reply.status, status);
        EXPECT_EQ(nlohmann::json::parse(reply.body, nullptr, false).is_discarded(),
                  path.starts_with("/orgs/"));
    }
    // One fault left over from these three would answer 401 below, so the 200 shows that the queue
    // was emptied.
    server.fail_next(3, {.kind = Kind::BadCredentials});
    server.clear_faults();
    EXPECT_EQ(get(server.base_url() + "/orgs/acme", {kAgent}).status, 200);
}

TEST(FakeGitHub, RecordsEachRequestOverHttpAndHttps) {
    const testsupport::TempDir dir;
    const testsupport::TestPki pki = testsupport::make_test_pki(dir.path());
    // The same checks run over both transports with a fresh server each time, so indexes start at
    // 0 in both rounds. The certificate options are set in either case, but plain HTTP has no use
    // for them.
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        FakeGitHub::Options options;
        options.tls = tls;
        options.cert_file = pki.server_cert.string();
        options.key_file = pki.server_key.string();
        FakeGitHub server(options);
        server.start();
        populate(server);
        ASSERT_EQ(server.base_url(), (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") +
                                         std::to_string(server.port()));
        const std::string ca = pki.ca_cert.string();
        EXPECT_EQ(get(server.base_url() + "/user/repos?per_page=2", {kAgent, kAlice}, ca).status,
                  200);
        // No User-Agent is sent, so the reply is 403 although the account does not exist: that
        // check comes before the lookup of the name. It also gives the log a refused request to
        // record.
        EXPECT_EQ(get(server.base_url() + "/users/nobody", {}, ca).status, 403);

        const auto records = server.requests();
        // Asserted rather than expected, because the indexing below would run past the end of a
        // shorter log.
        ASSERT_EQ(records.size(), 2U);
        ASSERT_EQ(server.request_count(), 2U);
        EXPECT_EQ(records[0].index, 0U);
        EXPECT_EQ(records[0].method, "GET");
        // `target` keeps the query as sent, `path` drops it.
        EXPECT_EQ(records[0].target, "/user/repos?per_page=2");
        EXPECT_EQ(records[0].path, "/user/repos");
        EXPECT_EQ(records[0].header("user-agent"), "ferolan-test");
        // Asks in capitals to show that header names match in any case.
        EXPECT_EQ(records[0].header("AUTHORIZATION"), "Bearer alice-token");
        EXPECT_EQ(records[0].status, 200);
        EXPECT_GT(records[0].remote_port, 0);
        EXPECT_EQ(records[1].index, 1U);
        // For a recorded request an absent header reads as an empty string, whereas HttpReply
        // gives an empty optional.
        EXPECT_EQ(records[1].header("User-Agent"), "");
        EXPECT_EQ(records[1].header("Authorization"), "");
        EXPECT_EQ(records[1].status, 403);
    }
}

} // namespace

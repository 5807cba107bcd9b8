// SPDX-License-Identifier: MIT
// Checks the fake server the way a client sees it, through libcurl.
#include "tests/support/fake_gitea.hpp"
#include "tests/support/http_test_client.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using testsupport::Answer;
using testsupport::FakeGitea;
using testsupport::GoingOn;
using testsupport::HttpReply;
using namespace std::chrono_literals;

// Must carry the same token as with_token(), or the requests built from it are answered with 401.
const std::string kAuth = "Authorization: token secret-token";
const std::string kJson = "Content-Type: application/json";

// A POST of `body` with the right token and content type.
testsupport::HttpRequest post_of(const std::string& url, const std::string& body) {
    // The timeout is left at the request's own default; migrate() sets it afterwards for tests
    // that need a bound.
    return {.url = url, .body = body, .headers = {kAuth, kJson}};
}

// `extra` is pasted in just before the closing brace, so it has to start with a comma, as in
// `,"lfs":"yes"`. Neither argument is escaped, which lets a test pass raw JSON but means that a
// quote in `name` would break the body.
std::string migration(const std::string& name, const std::string& extra = {}) {
    return R"({"clone_addr":"https://example.com/x/y.git","repo_name":")" + name +
           R"(","mirror":true)" + extra + "}";
}

// The timeout keeps a test from hanging on a server that never answers. Tests that expect a stall
// pass a short one and look for CURLE_OPERATION_TIMEDOUT.
HttpReply migrate(const FakeGitea& server, const std::string& name, long timeout_ms = 10'000) {
    testsupport::HttpRequest request = post_of(server.migrate_url(), migration(name));
    request.timeout_ms = timeout_ms;
    return testsupport::send_request(request);
}

// Each test gets its own copy and may change it before it builds a server. The second token is
// there to be refused where a write scope is needed and accepted where reading is enough.
FakeGitea::Options with_token() {
    FakeGitea::Options options;
    options.token = "secret-token";
    options.read_only_tokens = {"read-only"};
    return options;
}

// `path` is appended to the base URL as it is, so it starts with a slash. Passing `{}` as headers
// sends no token at all.
HttpReply get(const FakeGitea& server, const std::string& path,
              const std::vector<std::string>& headers = {kAuth}) {
    return testsupport::send_request({.url = server.base_url() + path, .headers = headers});
}

// Each member of `expected` is in `actual` with that value; objects are compared likewise.
void expect_members(const nlohmann::json& actual, const nlohmann::json& expected) {
    // Only the expected members are walked, so extra ones in `actual` pass unnoticed. The trace
    // names the member, and nested calls stack their traces, so a failure in "login" also shows
    // "owner".
    for (const auto& [name, value] : expected.items()) {
        SCOPED_TRACE(name);
        // An absent member reads as null and so fails against any expected value but null. value()
        // throws if `actual` is not a JSON object, so callers check the status first.
        const nlohmann::json member = actual.value(name, nlohmann::json());
        // Recursing keeps nested objects partial as well: an expected owner of id and login does
        // not have to list the owner's links.
        if (value.is_object() && member.is_object()) {
            expect_members(member, value);
        } else {
            EXPECT_EQ(member, value);
        }
    }
}

// Long past any client's patience, so a test sees the migration going on until stop() ends it.
constexpr auto kLongMigration = "goeson-600000-created-long";

// One server answers the whole table in order, so later rows see earlier creations and the
// shells of earlier failures (409). The messages are those of /work/shared/gitea/README.md.
TEST(FakeGitea, ChecksMigrationsLikeTheRealServer) {
    FakeGitea server(with_token());
    server.start();
    server.leave_files("ferolan", "leftover");
    struct Case {
        std::string body;
        long status;
        std::string expected; // error message, or full_name for 201
        std::vector<std::string> headers = {kAuth, kJson};
    };
    const std::vector<Case> cases = {
        {.body = migration("a"),
         .status = 401,
         .expected = "token is required",
         .headers = {kJson}},
        {.body = migration("a"),
         .status = 401,
         .expected = "token is required",
         .headers = {"Authorization: Token secret-token", kJson}},
        {.body = migration("a"),
         .status = 401,
         .expected = "user does not exist [uid: 0, name: ]",
         .headers = {"Authorization: token wrong", kJson}},
        {.body = migration("a"),
         .status = 403,
         .expected = "token does not have at least one of required scope(s): [write:repository]",
         .headers = {"Authorization: token read-only", kJson}},
        {.body = migration("a"),
         .status = 422,
         .expected = "[]: Empty Content-Type",
         .headers = {kAuth, "Content-Type:"}},
        {.body = migration("a"),
         .status = 422,
         .expected = "[]: Unsupported Content-Type",
         .headers = {kAuth, "Content-Type: text/plain"}},
        {.body = R"({"clone_addr":)", .status = 422, .expected = "[]: unexpected EOF"},
        {.body = "[1]",
         .status = 422,
         .expected =
             "[]: json: cannot unmarshal array into Go value of type structs.MigrateRepoOptions"},
        {.body = R"({"clone_addr":1})",
         .status = 422,
         .expected = "[]: json: cannot unmarshal number into Go struct field "
                     "MigrateRepoOptions.clone_addr of type string"},
        {.body = migration("a", R"(,"lfs":"yes")"),
         .status = 422,
         .expected = "[]: json: cannot unmarshal string into Go struct field "
                     "MigrateRepoOptions.lfs of type bool"},
        {.body = "", .status = 422, .expected = "[CloneAddr]: Required"},
        {.body = R"({"clone_addr":"https://example.com/a"})",
         .status = 422,
         .expected = "[RepoName]: Required"},
        {.body = migration("a b"), .status = 422, .expected = "[RepoName]: AlphaDashDot"},
        {.body = migration(std::string(101, 'a')),
         .status = 422,
         .expected = "[RepoName]: MaxSize"},
        {.body = migration("a", R"(,"description":")" + std::string(2049, 'd') + "\""),
         .status = 422,
         .expected = "[Description]: MaxSize"},
        // 2,048 characters in more bytes pass; the next check refuses it.
        {.body = migration("a", R"(,"description":")" + std::string(2047, 'd') +
                                    "\u00e9\",\"repo_owner\":\"nobody\""),
         .status = 422,
         .expected = "user does not exist [uid: 0, name: nobody]"},
        {.body = migration("a", R"(,"repo_owner":"nobody")"),
         .status = 422,
         .expected = "user does not exist [uid: 0, name: nobody]"},
        {.body = R"({"clone_addr":"/srv/git/a","repo_name":"a"})",
         .status = 422,
         .expected = "You are not allowed to import local repositories."},
        {.body = R"({"clone_addr":"\ufeffhttps://example.com/a","repo_name":"a"})",
         .status = 422,
         .expected = "You are not allowed to import local repositories."},
        {.body = migration("..."),
         .status = 422,
         .expected = "The username '...' contains invalid characters."},
        {.body = migration("-"), .status = 422, .expected = "The username '-' is reserved."},
        {.body = migration(".."), .status = 422, .expected = "The username '..' is reserved."},
        {.body = migration("x.Wiki"),
         .status = 422,
         .expected = "The pattern '*.wiki' is not allowed in a username."},
        {.body = migration("a..b"),
         .status = 422,
         .expected = "The username 'a..b' contains invalid characters."},
        {.body = migration("Leftover"),
         .status = 409,
         .expected = "Files already exist for this repository. Adopt them or delete them."},
        // Checked after the clone: the row stays, a shell.
        {.body = migration("short", R"(,"mirror_interval":"5m")"),
         .status = 500,
         .expected = "interval 5m0s is set below Minimum Interval of 10m0s"},
        {.body = migration("short"),
         .status = 409,
         .expected = "The repository with the same name already exists."},
        {.body = migration("days", R"(,"mirror_interval":"2d")"),
         .status = 500,
         .expected = R"(time: invalid duration "2d")"},
        {.body = migration("authfail-a"),
         .status = 422,
         .expected = "Authentication failed: Clone: exit status 128 - fatal: Authentication "
                     "failed for 'https://example.com/x/y.git/'."},
        {.body = migration("clonefail-a"),
         .status = 422,
         .expected = "Migration failed: Clone: exit status 128 - fatal: repository "
                     "'https://example.com/x/y.git/' not found."},
        {.body = migration("clonetimeout-a"),
         .status = 500,
         .expected = "clone timed out, consider increasing [git.timeout] MIGRATE in app.ini, "
                     "underlying err: context deadline exceeded"},
        {.body = migration("clonefail-a"),
         .status = 409,
         .expected = "The repository with the same name already exists."},
        // A refusal before the row is made leaves nothing.
        {.body = migration("authfail-b", R"(,"repo_owner":"nobody")"),
         .status = 422,
         .expected = "user does not exist [uid: 0, name: nobody]"},
        {.body = migration("Repo1"), .status = 201, .expected = "ferolan/Repo1"},
        {.body = migration("repo1"),
         .status = 409,
         .expected = "The repository with the same name already exists."},
        {.body = migration("repo1", R"(,"repo_owner":"ORG")"),
         .status = 201,
         .expected = "org/repo1",
         .headers = {"Authorization: Bearer secret-token", kJson}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body + " with " + c.headers.front());
        const HttpReply reply = testsupport::send_request(
            {.url = server.migrate_url(), .body = c.body, .headers = c.headers});
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_NE(reply.headers.find("Content-Type: application/json;charset=utf-8"),
                  std::string::npos);
        if (c.status == 201) {
            const auto body = nlohmann::json::parse(reply.body);
            EXPECT_EQ(body["full_name"], c.expected);
            EXPECT_EQ(body["owner"]["login"], c.expected.substr(0, c.expected.find('/')));
        } else {
            EXPECT_EQ(reply.body, server.error_body(c.expected));
        }
    }
    EXPECT_EQ(server.repositories(),
              (std::vector<std::string>{"ferolan/short", "ferolan/days", "ferolan/authfail-a",
                                        "ferolan/clonefail-a", "ferolan/clonetimeout-a",
                                        "ferolan/Repo1", "org/repo1"}));
    for (const std::string name : {"short", "authfail-a", "clonetimeout-a"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(server.repository("ferolan", name)->being_migrated()) << "a shell";
    }
    EXPECT_EQ(server.error_body("m"),
              R"({"message":"m","url":")" + server.base_url() + "/api/swagger\"}\n");
}

// Runs the same two requests with and without recorded bodies, so the checks on `record_bodies`
// below show exactly what the option takes away.
TEST(FakeGitea, RecordsEachRequestAndAnswersOtherPathsWith404) {
    for (const bool record_bodies : {true, false}) {
        SCOPED_TRACE(record_bodies ? "with bodies" : "without bodies");
        FakeGitea::Options options = with_token();
        // A loopback address other than the usual one shows that the option really reaches
        // base_url().
        options.bind_address = "127.0.0.2";
        options.record_bodies = record_bodies;
        FakeGitea server(options);
        server.start();
        ASSERT_EQ(server.base_url(), "http://127.0.0.2:" + std::to_string(server.port()));
        // The interval goes in as "347h" and must come back in the longer form "347h0m0s".
        const std::string body = migration("y", R"(,"mirror_interval":"347h")");
        // The query is there to tell `target`, which keeps it, from `path`, which does not.
        const HttpReply created =
            testsupport::send_request(post_of(server.migrate_url() + "?x=1", body));
        ASSERT_EQ(created.status, 201);
        const auto repo = nlohmann::json::parse(created.body);
        EXPECT_EQ(repo["name"], "y");
        EXPECT_EQ(repo["mirror"], true);
        EXPECT_EQ(repo["mirror_interval"], "347h0m0s");
        EXPECT_EQ(repo["clone_url"], server.base_url() + "/ferolan/y.git");
        // The same valid body on a path one segment shorter, so only the path can be the reason
        // for the 404.
        const HttpReply missing =
            testsupport::send_request(post_of(server.base_url() + "/api/v1/repos", body));
        EXPECT_EQ(missing.status, 404);
        EXPECT_EQ(nlohmann::json::parse(missing.body)["message"], "The target couldn't be found.");

        // A client holding its reply does not prove that the server has noted the end of it.
        // Without this wait, `finished` could still be unset below.
        ASSERT_TRUE(server.wait_for_replies(2, 5s));
        const auto recorded = server.requests();
        // The code below indexes both entries, so a wrong count has to end the test here.
        ASSERT_EQ(recorded.size(), 2U);
        // Refers into the local `recorded`, which has to outlive it.
        const auto& r = recorded[0];
        EXPECT_EQ(r.index, 0U);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/api/v1/repos/migrate?x=1");
        EXPECT_EQ(r.path, "/api/v1/repos/migrate");
        // Expected in both rounds: the name is taken from the body even when the body itself is
        // not kept.
        EXPECT_EQ(r.repo_name, "y");
        EXPECT_GT(r.remote_port, 0);
        EXPECT_EQ(r.status, 201);
        // `finished` is dereferenced from here on, so it has to be set first.
        ASSERT_TRUE(r.finished.has_value());
        EXPECT_LE(r.arrived.steady, r.finished->steady);
        // The upper-case name shows that the lookup ignores case. Without recorded bodies the
        // token is not kept either, and an absent header reads as "".
        EXPECT_EQ(r.header("AUTHORIZATION"), record_bodies ? "token secret-token" : "");
        EXPECT_EQ(r.body, record_bodies ? body : "");
        // The parsed form exists only when the body is recorded.
        EXPECT_EQ(r.json.has_value(), record_bodies);
        EXPECT_EQ(recorded[1].path, "/api/v1/repos");
        EXPECT_EQ(recorded[1].status, 404);
        EXPECT_EQ(server.first_arrival()->steady, r.arrived.steady);
        // The latest end over all requests, which need not belong to the request that arrived
        // last; hence the maximum of both.
        EXPECT_EQ(server.last_reply_finished()->steady,
                  std::max(r.finished->steady, recorded[1].finished->steady));
    }
}

// Every behaviour a repository name picks, as a client sees it, and which ones create the
// repository.
TEST(FakeGitea, NamePrefixesPickTheReply) {
    // The name in the migration body selects the behaviour, so one server can play each part in
    // turn. Three things are compared: what libcurl reports, what was recorded for each request,
    // and which repositories exist afterwards.
    FakeGitea::Options options = with_token();
    // Nothing has to listen at this target. The client is expected to report the 307 itself and
    // not to follow it.
    options.redirect_to = "http://127.0.0.1:1";
    FakeGitea server(options);
    server.start();
    struct Case {
        // The first fields are filled by position, so their order matters to the table below.
        std::string name;
        CURLcode code;
        long status;
        // A substring of the raw body ("" = empty body), or of the headers when `in_headers`.
        std::string expected;
        bool in_headers = false;
        std::chrono::milliseconds at_least{0};
    };
    // Ending in a line break makes the match cover the whole rest of the header, not just a prefix
    // of the URL.
    const std::string location = "Location: http://127.0.0.1:1/api/v1/repos/migrate\r\n";
    // Just one row may stall, because the counts below are cases.size() - 1. "status-99-a" is not
    // taken as a status and is created like a plain name. The "hostile" row expects its control
    // characters as JSON escapes, the "hostilefail" row as raw bytes. The string in "badutf8" is
    // split after \xfe because the letters that follow are hex digits and would be read as part of
    // the escape.
    const std::vector<Case> cases = {
        {"plain", CURLE_OK, 201, R"("full_name":"ferolan/plain")"},
        {"status-503-a", CURLE_OK, 503, server.error_body("fake failure")},
        {"status-200-a", CURLE_OK, 200, server.error_body("fake failure")},
        {"status-204-a", CURLE_OK, 204, ""},
        {"status-307-a", CURLE_OK, 307, location, true},
        {"status-99-a", CURLE_OK, 201, R"("full_name":"ferolan/status-99-a")"},
        {"slow-300-a", CURLE_OK, 201, R"("full_name":"ferolan/slow-300-a")", false, 300ms},
        // The record is longer than a piece, so at least one pause comes between pieces.
        {"trickle-200-a", CURLE_OK, 201, R"("name":"trickle-200-a")", false, 200ms},
        {"dropmid-a", CURLE_PARTIAL_FILE, 201, "{"},
        {"drop-a", CURLE_GOT_NOTHING, 0, ""},
        {"stall-a", CURLE_OPERATION_TIMEDOUT, 0, ""},
        {"notjson-a", CURLE_OK, 201, "this is not json"},
        {"array-a", CURLE_OK, 201, "[1,2]"},
        {"noname-a", CURLE_OK, 201, R"({"id":1})"},
        {"nullfull-a", CURLE_OK, 201, R"("full_name":null)"},
        {"emptyfull-a", CURLE_OK, 201, R"("full_name":"")"},
        {"badutf8-a", CURLE_OK, 201,
         "\"full_name\":\"ferolan/\xff\xfe"
         "badutf8-a\""},
        {"hostile-a", CURLE_OK, 201, R"(\u001b]0;pwned\u0007\u001b[2J\u001b[31mhostile-a)"},
        {"hostilefail-a", CURLE_OK, 422, "\x1b]0;pwned\x07\x1b[2J\x1b[31mfake failure"},
        {"ok200-a", CURLE_OK, 200, R"("full_name":"ferolan/ok200-a")"},
        {"big-a", CURLE_OK, 500, std::string(std::size_t{10} * 1024 * 1024, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the stalled row is meant to time out, so it gets 300 ms and does not hold the test
        // up; the others have ten seconds.
        const HttpReply reply =
            migrate(server, c.name, c.code == CURLE_OPERATION_TIMEDOUT ? 300 : 10'000);
        EXPECT_EQ(reply.code, c.code) << curl_easy_strerror(reply.code);
        // "dropmid" fails with a partial transfer and still has a status, since its headers
        // arrived; "drop" and "stall" have none and read as 0.
        EXPECT_EQ(reply.status, c.status);
        if (c.in_headers) {
            EXPECT_NE(reply.headers.find(c.expected), std::string::npos) << reply.headers;
        } else if (c.expected.empty()) {
            // An empty `expected` needs its own branch: find("") succeeds on every string and
            // would check nothing.
            EXPECT_EQ(reply.body, "");
        } else {
            // The message is cut to 200 characters because one row answers with ten megabytes.
            EXPECT_NE(reply.body.find(c.expected), std::string::npos) << reply.body.substr(0, 200);
        }
        // Only a lower bound, since a loaded machine may take longer. For rows without `at_least`
        // it is zero and always holds.
        EXPECT_GE(reply.elapsed, c.at_least);
    }
    // The stalled request does not finish while the server runs, so waiting for all 21 would use
    // up the five seconds and fail; 20 can be reached.
    ASSERT_TRUE(server.wait_for_replies(cases.size() - 1, 5s));
    std::vector<std::pair<std::string, int>> recorded;
    for (const auto& r : server.requests()) {
        // Skips the stalled request, which was recorded on arrival but has no end.
        if (r.finished) {
            recorded.emplace_back(r.repo_name, r.status);
        }
    }
    EXPECT_EQ(recorded.size(), cases.size() - 1) << "all but the stalled one are answered";
    // A dropped connection counts as finished, with status 0 because no status was sent.
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), std::pair<std::string, int>("drop-a", 0)),
              recorded.end());
    // The stalled request remains in flight although its client gave up long ago.
    EXPECT_EQ(server.in_flight(), 1U);
    // "dropmid" is held although its client saw a failed transfer, while names such as "notjson"
    // answer 201 and hold nothing. A client can therefore trust neither the error nor the status
    // alone.
    EXPECT_EQ(server.repositories(),
              (std::vector<std::string>{"ferolan/plain", "ferolan/status-99-a",
                                        "ferolan/slow-300-a", "ferolan/trickle-200-a",
                                        "ferolan/dropmid-a", "ferolan/ok200-a"}));
}

TEST(FakeGitea, ScriptedAnswersFollowEachOtherAndTheLastRepeats) {
    // Scripts belong to this one server and are used up as requests arrive, so the rows below have
    // to stay in order.
    FakeGitea server(with_token());
    server.start();
    // Four answers for six requests. A status without a message gives "fake failure". The empty
    // last answer leaves the request to the server's normal handling, so its first use creates the
    // repository and its repeats find the name taken.
    server.script("x", {{.status = 500},
                        {.delivery = Answer::Delivery::Drop},
                        {.status = 401, .message = "token is required"},
                        {}});
    // A script wins over the name's prefix and over the server's checks.
    server.script("drop-y", {{.status = 201}});
    // Unscripted, this name would be refused for its space. The answer's own body and header are
    // sent instead.
    server.script("a b", {{.status = 418, .body = "teapot", .headers = {{"X-Fake", "1"}}}});
    struct Case {
        std::string name;
        CURLcode code;
        long status;
        std::string body;
    };
    // The "x" rows run through 500, drop and 401 before the fourth creates the repository, and the
    // last two get 409 from the same repeated answer.
    const std::vector<Case> cases = {
        {"x", CURLE_OK, 500, server.error_body("fake failure")},
        {"x", CURLE_GOT_NOTHING, 0, ""},
        {"x", CURLE_OK, 401, server.error_body("token is required")},
        {"x", CURLE_OK, 201, ""},
        {"x", CURLE_OK, 409,
         server.error_body("The repository with the same name already exists.")},
        {"x", CURLE_OK, 409,
         server.error_body("The repository with the same name already exists.")},
        {"drop-y", CURLE_OK, 201, ""},
        {"a b", CURLE_OK, 418, "teapot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.status));
        const HttpReply reply = migrate(server, c.name);
        EXPECT_EQ(reply.code, c.code) << curl_easy_strerror(reply.code);
        EXPECT_EQ(reply.status, c.status);
        // A created repository has a long body, so its rows leave `body` empty and only the full
        // name is compared.
        if (c.status == 201) {
            EXPECT_EQ(nlohmann::json::parse(reply.body)["full_name"], "ferolan/" + c.name);
        } else {
            EXPECT_EQ(reply.body, c.body);
        }
    }
    // This is the second request for "a b", so it also shows that a script of one answer repeats
    // with its headers.
    EXPECT_NE(migrate(server, "a b").headers.find("X-Fake: 1\r\n"), std::string::npos);
    // A scripted 201 creates the repository; the scripted failures before it did not.
    EXPECT_EQ(server.repositories(), (std::vector<std::string>{"ferolan/x", "ferolan/drop-y"}));

    // An empty list removes the script, as opposed to one that holds an empty answer, like the
    // last one for "x".
    server.script("drop-y", {});
    // "drop-y" is held by now, yet the connection is cut and no 409 comes.
    EXPECT_EQ(migrate(server, "drop-y").code, CURLE_GOT_NOTHING) << "the prefix rules again";
}

TEST(FakeGitea, ScriptForAllAnswersUnscriptedNamesInArrivalOrder) {
    // One list of answers is shared by all unscripted names here, whereas script() keeps a list
    // for each name.
    FakeGitea server(with_token());
    server.start();
    // The first three succeed, every later one gets 503; "own" keeps its own script.
    server.script_all({{.status = 201}, {.status = 201}, {.status = 201}, {.status = 503}});
    server.script("own", {{.status = 404}});
    // Sent before the clients on purpose: had it used up one of the shared answers, only two of
    // them would get a 201.
    EXPECT_EQ(migrate(server, "own").status, 404);
    // Twice as many clients as shared answers: three take the 201s, the fourth takes the 503, and
    // the other four get it repeated.
    constexpr std::size_t kClients = 8;
    // Sized up front, so each thread writes to its own element and no lock is needed.
    std::vector<long> statuses(kClients);
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < kClients; ++i) {
        // `i` is captured by value because the loop changes it. The rest is captured by reference
        // and stays alive until the joins below.
        clients.emplace_back(
            [&, i] { statuses[i] = migrate(server, "n" + std::to_string(i)).status; });
    }
    // The statuses may be read only after every thread has ended.
    for (std::thread& t : clients) {
        t.join();
    }
    // Which client arrives first is up to the scheduler, so only the totals are certain, not which
    // name got which status.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 3);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 503), 5);
    EXPECT_EQ(migrate(server, "own").status, 404);
    // The three 201s and nothing else: neither the 503s nor the 404s for "own" hold a repository.
    EXPECT_EQ(server.repositories().size(), 3U);

    // Only the shared list is cleared; the name used next has no script of its own, so its prefix
    // decides.
    server.script_all({});
    EXPECT_EQ(migrate(server, "status-502-z").status, 502) << "the prefix rules again";
}

TEST(FakeGitea, StopWakesStalledRequestsPromptly) {
    // The test proves that stop() ends the waiting itself: every client would otherwise sit until
    // its own ten-second timeout.
    FakeGitea server(with_token());
    server.start();
    // An idle keep-alive connection must not hold stop() up either.
    const testsupport::IdleConnection idle(post_of(server.migrate_url(), migration("idle")));
    // The connection counts as idle only once its request was answered.
    ASSERT_EQ(idle.reply().status, 201);
    std::vector<std::thread> clients;
    // Must have its full size before the threads start, since they write into it by index.
    std::vector<HttpReply> replies(3);
    for (std::size_t i = 0; i < replies.size(); ++i) {
        clients.emplace_back(
            [&, i] { replies[i] = migrate(server, "stall-" + std::to_string(i)); });
    }
    // Three stalled requests plus the one on the idle connection. Stopping earlier could meet a
    // client that has not connected yet, and it would report a different error.
    ASSERT_TRUE(server.wait_for_requests(replies.size() + 1, 5s));
    const auto start = std::chrono::steady_clock::now();
    server.stop();
    // Well below the clients' ten seconds, so their timeouts cannot be what let stop() return.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    for (std::thread& t : clients) {
        t.join();
    }
    for (const HttpReply& reply : replies) {
        // The connection was closed without a byte of reply. A timeout here would mean that stop()
        // had left the request hanging.
        EXPECT_EQ(reply.code, CURLE_GOT_NOTHING) << curl_easy_strerror(reply.code);
    }
}

TEST(FakeGitea, MaxInFlightCountsConcurrentRequests) {
    // Needs a fresh server, as the peak counts everything since its start.
    FakeGitea server(with_token());
    server.start();
    ASSERT_EQ(migrate(server, "alone").status, 201);
    // The first request has to be over before the others start, or it could overlap them and make
    // the peak five.
    ASSERT_TRUE(server.wait_for_replies(1, 5s));
    // A single finished request gives a peak of one.
    EXPECT_EQ(server.max_in_flight(), 1U);

    // Slow enough that all overlap however loaded the machine is; stop() ends them.
    constexpr std::size_t kClients = 4;
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < kClients; ++i) {
        // The replies are thrown away; the clients are there only to keep requests open.
        clients.emplace_back([&, i] { migrate(server, "slow-60000-" + std::to_string(i)); });
    }
    // The one finished request is counted too, hence five arrivals for four that are open.
    ASSERT_TRUE(server.wait_for_requests(kClients + 1, 10s));
    EXPECT_EQ(server.in_flight(), kClients);
    EXPECT_EQ(server.max_in_flight(), kClients);
    // Comes before the joins, so that the threads need not wait for their timeouts.
    server.stop();
    for (std::thread& t : clients) {
        t.join();
    }
    // The current count falls back to zero while the peak keeps its value, even after stop().
    EXPECT_EQ(server.in_flight(), 0U);
    EXPECT_EQ(server.max_in_flight(), kClients);
}

TEST(FakeGitea, ReadsBackWhatItHolds) {
    FakeGitea server(with_token());
    server.start();
    const auto long_ago = std::chrono::sys_days{std::chrono::year{2020} / 1 / 2} + 3h;
    ASSERT_TRUE(server.hold({.owner = "ferolan",
                             .name = "Mirrored",
                             .mirror = true,
                             .original_url = "https://example.com/a/mirrored.git",
                             .mirror_interval = "8h0m0s",
                             .created_at = long_ago}));
    EXPECT_FALSE(server.hold({.owner = "FEROLAN", .name = "mirrored"})) << "held already";
    server.add_repository("org", "plain");
    // A migration that failed long ago.
    ASSERT_TRUE(server.hold(
        testsupport::migration_shell("org", "dead", "https://example.com/a/dead.git", long_ago)));
    server.leave_files("org", "leftover");
    const std::string created = R"({"clone_addr":"https://user:pw@example.com/x/made.git",)"
                                R"("repo_name":"Made","mirror":true,"private":true,)"
                                R"("mirror_interval":"347h"})";
    ASSERT_EQ(testsupport::send_request(post_of(server.migrate_url(), created)).status, 201);
    EXPECT_EQ(migrate(server, "MIRRORED").status, 409) << "a held name, ignoring case";
    EXPECT_EQ(testsupport::send_request(
                  post_of(server.migrate_url(), migration("dead", R"(,"repo_owner":"org")")))
                  .status,
              409)
        << "a shell holds its name";

    struct Case {
        std::string path;
        long status;
        // Members of the Repository, or the message of an error.
        nlohmann::json expected;
        std::vector<std::string> headers = {kAuth};
    };
    const std::vector<Case> cases = {
        {.path = "/api/v1/repos/FEROLAN/made",
         .status = 200,
         .expected = {{"id", 4},
                      {"name", "Made"},
                      {"full_name", "ferolan/Made"},
                      {"owner", {{"id", 1}, {"login", "ferolan"}}},
                      {"mirror", true},
                      {"original_url", "https://example.com/x/made.git"},
                      {"mirror_interval", "347h0m0s"},
                      {"empty", false},
                      {"private", true},
                      {"archived", false},
                      {"size", 0}}},
        {.path = "/api/v1/repos/ferolan/mirrored",
         .status = 200,
         .expected = {{"id", 1},
                      {"full_name", "ferolan/Mirrored"},
                      {"mirror", true},
                      {"original_url", "https://example.com/a/mirrored.git"},
                      {"mirror_interval", "8h0m0s"},
                      {"mirror_updated", "0001-01-01T00:00:00Z"},
                      {"created_at", "2020-01-02T03:00:00Z"},
                      {"private", false}}},
        {.path = "/api/v1/repos/org/dead",
         .status = 200,
         .expected = {{"id", 3},
                      {"full_name", "org/dead"},
                      {"mirror", true},
                      {"original_url", "https://example.com/a/dead.git"},
                      {"mirror_interval", ""},
                      {"mirror_updated", "0001-01-01T00:00:00Z"},
                      {"empty", true},
                      {"created_at", "2020-01-02T03:00:00Z"}}},
        {.path = "/api/v1/repos/org/leftover",
         .status = 404,
         .expected = "The target couldn't be found."},
        {.path = "/api/v1/repos/org/plain",
         .status = 200,
         .expected = {{"full_name", "org/plain"},
                      {"mirror", false},
                      {"original_url", ""},
                      {"mirror_interval", ""}},
         .headers = {"Authorization: token read-only"}},
        {.path = "/api/v1/repos/ferolan/absent",
         .status = 404,
         .expected = "The target couldn't be found."},
        {.path = "/api/v1/repos/org/made",
         .status = 404,
         .expected = "The target couldn't be found."},
        {.path = "/api/v1/repos/ferolan/made",
         .status = 401,
         .expected = "token is required",
         .headers = {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " with " + (c.headers.empty() ? "no token" : c.headers.front()));
        const HttpReply reply = get(server, c.path, c.headers);
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("Content-Type"), "application/json;charset=utf-8");
        if (c.status == 200) {
            expect_members(reply.json(), c.expected);
        } else {
            EXPECT_EQ(reply.json()["message"], c.expected);
        }
    }
    const auto made = server.repository("ferolan", "MADE");
    ASSERT_TRUE(made.has_value());
    EXPECT_NE(made->mirror_updated, testsupport::kGiteaZeroTime) << "synced by its migration";
    EXPECT_EQ(made->clone_address, "https://user:pw@example.com/x/made.git");
    EXPECT_EQ(server.repositories(), (std::vector<std::string>{"ferolan/Mirrored", "org/plain",
                                                               "org/dead", "ferolan/Made"}));
    ASSERT_TRUE(server.wait_for_replies(3 + cases.size(), 5s));
    EXPECT_EQ(server.requests().back().method, "GET");
    EXPECT_EQ(server.requests().back().status, 401);
}

// One server answers the whole table in order, so later rows see what earlier ones changed.
TEST(FakeGitea, SyncsAndChangesTheIntervalOfTheMirrorsItHoldsLikeTheRealServer) {
    FakeGitea server(with_token());
    server.start();
    const auto hold = [&](const std::string& name, bool mirror, const std::string& interval) {
        ASSERT_TRUE(server.hold({.owner = "org",
                                 .name = name,
                                 .mirror = mirror,
                                 .original_url = mirror ? "https://example.com/a/" + name : "",
                                 .mirror_interval = interval}));
    };
    hold("mirror", true, "347h0m0s");
    hold("cloning", true, "");
    hold("plain", false, "");
    server.script_sync("scripted", {.status = 503, .message = "busy"});
    server.script_interval_change("scripted", {.drop = true});
    hold("scripted", true, "8h0m0s");

    struct Case {
        std::string what;
        std::string path;
        // A PATCH with this interval; nothing: a sync.
        std::optional<std::string> interval = std::nullopt;
        long status;
        // The message of an error; for a PATCH that succeeds, the interval it reports.
        std::string said = {};
        std::vector<std::string> headers = {kAuth, kJson};
    };
    const std::string repos = "/api/v1/repos/";
    const std::vector<Case> cases = {
        {.what = "no token",
         .path = repos + "org/mirror/mirror-sync",
         .status = 401,
         .said = "token is required",
         .headers = {}},
        {.what = "a read-only token",
         .path = repos + "org/mirror/mirror-sync",
         .status = 403,
         .said = "token does not have at least one of required scope(s): [write:repository]",
         .headers = {"Authorization: token read-only"}},
        {.what = "none held",
         .path = repos + "org/absent/mirror-sync",
         .status = 404,
         .said = "The target couldn't be found."},
        {.what = "no mirror",
         .path = repos + "org/plain/mirror-sync",
         .status = 400,
         .said = "Repository is not a mirror"},
        {.what = "still migrating",
         .path = repos + "org/cloning/mirror-sync",
         .status = 400,
         .said = "Repository is not a mirror"},
        {.what = "a mirror", .path = repos + "ORG/Mirror/mirror-sync", .status = 200},
        {.what = "scripted",
         .path = repos + "org/scripted/mirror-sync",
         .status = 503,
         .said = "busy"},
        {.what = "below the minimum",
         .path = repos + "org/mirror",
         .interval = "5m",
         .status = 422,
         .said = "invalid mirror interval: 5m0s is below minimum interval: 10m0s"},
        {.what = "not a duration",
         .path = repos + "org/mirror",
         .interval = "soon",
         .status = 422,
         .said = "time: invalid duration \"soon\""},
        {.what = "a new interval",
         .path = repos + "org/mirror",
         .interval = "8h",
         .status = 200,
         .said = "8h0m0s"},
        {.what = "no mirror, ignored",
         .path = repos + "org/plain",
         .interval = "8h",
         .status = 200,
         .said = ""},
        {.what = "none held, changed",
         .path = repos + "org/absent",
         .interval = "8h",
         .status = 404,
         .said = "The target couldn't be found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::HttpRequest request = post_of(server.base_url() + c.path, "");
        request.headers = c.headers;
        if (c.interval) {
            request.method = "PATCH";
            request.body = R"({"mirror_interval":")" + *c.interval + R"("})";
        }
        const HttpReply reply = testsupport::send_request(request);
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, c.status);
        if (c.status != 200) {
            EXPECT_EQ(reply.json()["message"], c.said);
        } else if (c.interval) {
            EXPECT_EQ(reply.json()["mirror_interval"], c.said);
        } else {
            EXPECT_EQ(reply.body, "");
        }
    }
    EXPECT_EQ(server.repository("org", "mirror")->mirror_interval, "8h0m0s");
    EXPECT_NE(server.repository("org", "mirror")->mirror_updated, testsupport::kGiteaZeroTime);
    EXPECT_EQ(server.repository("org", "plain")->mirror_interval, "");
    testsupport::HttpRequest dropped = post_of(server.base_url() + repos + "org/scripted", "{}");
    dropped.method = "PATCH";
    EXPECT_NE(testsupport::send_request(dropped).code, CURLE_OK);

    ASSERT_TRUE(server.wait_for_replies(cases.size() + 1, 5s));
    const std::vector<testsupport::RecordedRequest> syncs = server.syncs();
    const std::vector<testsupport::RecordedRequest> changes = server.interval_changes();
    EXPECT_EQ(syncs.size(), 7U);
    ASSERT_EQ(changes.size(), 6U);
    EXPECT_EQ(syncs[5].repo_name, "Mirror");
    EXPECT_EQ(changes[2].body, R"({"mirror_interval":"8h"})");
    EXPECT_EQ(changes.back().status, 0) << "dropped";
}

TEST(FakeGitea, KnowsItsUsersAndOrganisations) {
    // The flags and the token are those of the server and request for that row, so a row states
    // only what differs from full access.
    struct Case {
        std::string path;
        long status;
        // Members of the User or Organization, or the message of an error.
        nlohmann::json expected;
        bool read_user = true;
        bool read_organization = true;
        std::string token = "secret-token";
    };
    // "alice" exists only through the repository added in the loop, and as a user, so she is not
    // found under orgs. An organisation, in contrast, can also be read under users. The two scopes
    // are independent: without read:user the organisation is still served.
    const std::vector<Case> cases = {
        {.path = "/api/v1/user", .status = 200, .expected = {{"id", 1}, {"login", "ferolan"}}},
        {.path = "/api/v1/users/FEROLAN", .status = 200, .expected = {{"login", "ferolan"}}},
        {.path = "/api/v1/users/Alice", .status = 200, .expected = {{"login", "alice"}}},
        {.path = "/api/v1/users/ORG", .status = 200, .expected = {{"id", 2}, {"login", "org"}}},
        {.path = "/api/v1/users/nobody",
         .status = 404,
         .expected = "The target couldn't be found."},
        {.path = "/api/v1/orgs/Org",
         .status = 200,
         .expected = {{"name", "org"}, {"username", "org"}}},
        {.path = "/api/v1/orgs/ferolan",
         .status = 404,
         .expected = "The target couldn't be found."},
        {.path = "/api/v1/orgs/alice", .status = 404, .expected = "The target couldn't be found."},
        {.path = "/api/v1/user",
         .status = 403,
         .expected = "token does not have at least one of required scope(s): [read:user]",
         .read_user = false},
        {.path = "/api/v1/users/alice",
         .status = 403,
         .expected = "token does not have at least one of required scope(s): [read:user]",
         .read_user = false},
        {.path = "/api/v1/orgs/org",
         .status = 200,
         .expected = {{"name", "org"}},
         .read_user = false},
        {.path = "/api/v1/orgs/org",
         .status = 403,
         .expected = "token does not have at least one of required scope(s): [read:organization]",
         .read_organization = false},
        {.path = "/api/v1/user",
         .status = 401,
         .expected = "user does not exist [uid: 0, name: ]",
         .token = "wrong"},
        {.path = "/api/v1/elsewhere", .status = 404, .expected = "The target couldn't be found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.read_user ? "" : " without read:user") +
                     (c.read_organization ? "" : " without read:organization") + " as " + c.token);
        // Scopes are fixed when the server is built, so each row needs a new one.
        FakeGitea::Options options = with_token();
        options.read_user_scope = c.read_user;
        options.read_organization_scope = c.read_organization;
        FakeGitea server(options);
        server.start();
        // Adding a repository is enough to make its owner known.
        server.add_repository("alice", "theirs");
        const HttpReply reply = get(server, c.path, {"Authorization: token " + c.token});
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 200) {
            expect_members(reply.json(), c.expected);
        } else {
            EXPECT_EQ(reply.json()["message"], c.expected);
        }
    }
}

// One server answers the table in order, so later rows see earlier creations. The facts are
// those of /work/shared/forges/README.md ("Creating the destination's owner on Gitea").
TEST(FakeGitea, CreatesOrganisationsLikeTheRealServer) {
    struct Case {
        std::string body;
        long status;
        // Members of the Organization, or the message of an error.
        nlohmann::json expected;
    };
    const std::vector<Case> cases = {
        {R"({"username":"mirror-a","visibility":"private"})",
         201,
         {{"username", "mirror-a"}, {"visibility", "private"}}},
        {R"({"username":"mirror-b"})", 201, {{"name", "mirror-b"}, {"visibility", "public"}}},
        {R"({"username":"MIRROR-A","visibility":"public"})", 422,
         "user already exists [name: MIRROR-A]"},
        {R"({"username":"ferolan"})", 422, "user already exists [name: ferolan]"},
        {R"({"username":"Team"})", 422, "user already exists [name: Team]"},
        {R"({"username":"org"})", 422, "The username 'org' is reserved."},
        {R"({"username":"hidden"})", 422, "user already exists [name: hidden]"},
        {R"({"visibility":"public"})", 422, "[UserName]: Required"},
        {R"({"username":"a--b"})", 422, "[UserName]: UsernameError"},
        {R"({"username":"-a"})", 422, "[UserName]: UsernameError"},
        {R"({"username":")" + std::string(41, 'a') + R"("})", 422, "[UserName]: MaxSize"},
        {R"({"username":"mirror-c","visibility":"secret"})", 422, "[Visibility]: In"},
        {R"({"username":"admin"})", 422, "The username 'admin' is reserved."},
        {R"({"username":"feed.git"})", 422, "The pattern '*.git' is not allowed in a username."},
    };
    FakeGitea::Options options = with_token();
    options.organisations = {"team"};
    options.hidden_users = {"hidden"};
    FakeGitea server(options);
    server.start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const HttpReply reply =
            testsupport::send_request(post_of(server.base_url() + "/api/v1/orgs", c.body));
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 201) {
            expect_members(reply.json(), c.expected);
        } else {
            EXPECT_EQ(reply.json()["message"], c.expected);
        }
    }
    EXPECT_EQ(server.created_organisations(),
              (std::vector<testsupport::CreatedOrganisation>{{"mirror-a", "private"},
                                                             {"mirror-b", "public"}}));
    // A created organisation is known as any other, and takes migrations.
    expect_members(get(server, "/api/v1/orgs/Mirror-A").json(),
                   {{"username", "mirror-a"}, {"visibility", "private"}});
    EXPECT_EQ(get(server, "/api/v1/users/mirror-b").status, 200);
    EXPECT_EQ(get(server, "/api/v1/orgs/hidden").status, 404);
    const HttpReply migrated = testsupport::send_request(
        post_of(server.migrate_url(), migration("kept", R"(,"repo_owner":"mirror-a")")));
    EXPECT_EQ(migrated.status, 201);
    EXPECT_EQ(migrated.json()["full_name"], "mirror-a/kept");

    // 403: a token without write:organization, or a user who may not create organisations.
    for (const auto& [scope, may_create, message] :
         {std::tuple{false, true,
                     "token does not have at least one of required scope(s): [write:organization]"},
          std::tuple{true, false, "Create organization not allowed"}}) {
        FakeGitea::Options refusing = with_token();
        refusing.write_organization_scope = scope;
        refusing.may_create_organisations = may_create;
        FakeGitea refused(refusing);
        refused.start();
        const HttpReply reply = testsupport::send_request(
            post_of(refused.base_url() + "/api/v1/orgs", R"({"username":"mirror-a"})"));
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(reply.json()["message"], message);
        EXPECT_TRUE(refused.created_organisations().empty());
    }
}

// The end of each migration is waited for, never timed: only its order is certain.
TEST(FakeGitea, MigrationsGoOnAfterTheirClientHadItsAnswer) {
    FakeGitea server(with_token());
    server.start();
    server.script("stalled",
                  {{.delivery = Answer::Delivery::Stall,
                    .goes_on = GoingOn{.duration = 50ms, .end = GoingOn::End::Created}}});
    // What the name holds once the migration ended.
    enum class Left { Mirror, Shell, Nothing };
    struct Case {
        std::string name;
        CURLcode code;
        long status;
        Left left;
    };
    const std::vector<Case> cases = {
        {.name = "goeson-50-created-a",
         .code = CURLE_GOT_NOTHING,
         .status = 0,
         .left = Left::Mirror},
        {.name = "goeson-50-gone-a", .code = CURLE_GOT_NOTHING, .status = 0, .left = Left::Shell},
        {.name = "goeson-50-removed-a",
         .code = CURLE_GOT_NOTHING,
         .status = 0,
         .left = Left::Nothing},
        {.name = "proxy-504-50-created-a", .code = CURLE_OK, .status = 504, .left = Left::Mirror},
        {.name = "proxy-502-50-gone-a", .code = CURLE_OK, .status = 502, .left = Left::Shell},
        {.name = "proxy-504-50-removed-a", .code = CURLE_OK, .status = 504, .left = Left::Nothing},
        {.name = "stalled", .code = CURLE_OPERATION_TIMEDOUT, .status = 0, .left = Left::Mirror},
        // The checks come first: a held name, even a failed migration's shell, is refused at once.
        {.name = "goeson-50-created-a", .code = CURLE_OK, .status = 409, .left = Left::Mirror},
        {.name = "goeson-50-gone-a", .code = CURLE_OK, .status = 409, .left = Left::Shell},
        // A removed row frees the name.
        {.name = "goeson-50-removed-a",
         .code = CURLE_GOT_NOTHING,
         .status = 0,
         .left = Left::Nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.status));
        const HttpReply reply = migrate(server, c.name, c.name == "stalled" ? 300 : 10'000);
        EXPECT_EQ(reply.code, c.code) << curl_easy_strerror(reply.code);
        EXPECT_EQ(reply.status, c.status);
        if (c.status >= 500) {
            EXPECT_EQ(reply.body, server.error_body("fake failure"));
        }
        ASSERT_TRUE(server.wait_for_migrations_to_end(10s));
        const HttpReply read = get(server, "/api/v1/repos/ferolan/" + c.name);
        EXPECT_EQ(read.status, c.left == Left::Nothing ? 404 : 200);
        if (c.left == Left::Nothing) {
            continue;
        }
        const bool mirror = c.left == Left::Mirror;
        expect_members(read.json(), {{"mirror", true},
                                     {"mirror_interval", mirror ? "8h0m0s" : ""},
                                     {"empty", !mirror},
                                     {"original_url", "https://example.com/x/y.git"}});
        EXPECT_EQ(read.json()["mirror_updated"] != testsupport::kGiteaZeroTime, mirror);
        EXPECT_TRUE(read.json()["created_at"].is_string());
    }
}

TEST(FakeGitea, HoldsAMigrationGoingOnAsBeingMigrated) {
    // Covers the state between the cut connection and the end of the migration, which the name
    // keeps open long enough to look at.
    FakeGitea server(with_token());
    server.start();
    // Held before the connection is cut, so the client sees it at once.
    EXPECT_EQ(migrate(server, kLongMigration).code, CURLE_GOT_NOTHING);
    EXPECT_EQ(server.migrations_going_on(), 1U);
    // The explicit std::string is needed because two character pointers cannot be added.
    const HttpReply read = get(server, std::string("/api/v1/repos/ferolan/") + kLongMigration);
    ASSERT_EQ(read.status, 200);
    // What a client can tell an unfinished migration by: it is already a mirror, but empty,
    // without an interval and never synced. After a normal end the interval would be "8h0m0s".
    expect_members(read.json(), {{"mirror", true},
                                 {"mirror_interval", ""},
                                 {"mirror_updated", "0001-01-01T00:00:00Z"},
                                 {"empty", true}});
    const HttpReply again = migrate(server, kLongMigration);
    // An unfinished migration already occupies its name, so a retry is refused.
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, server.error_body("The repository with the same name already exists."));

    server.stop();
    // stop() leaves no migration running, however long it still had to go.
    EXPECT_EQ(server.migrations_going_on(), 0U);
    // The held repositories can still be read after stop(), which is how tests look at the final
    // state.
    const auto held = server.repository("ferolan", kLongMigration);
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(held->being_migrated()) << "stop() ends it where it is";
}

// Each reply is dated by the server's clock, and so is each row it makes, whatever became of
// the migration that made it.
TEST(FakeGitea, DatesRepliesAndRowsByItsClock) {
    FakeGitea::Options options = with_token();
    const auto at = std::chrono::sys_days{std::chrono::year{2030} / 1 / 2} + 3h + 4min + 5s;
    options.clock = [at] { return at; };
    FakeGitea server(options);
    server.start();
    const auto request = [&](const std::string& method, const std::string& path,
                             const std::string& body) {
        testsupport::HttpRequest r = post_of(server.base_url() + path, body);
        r.method = method;
        return r;
    };
    struct Case {
        testsupport::HttpRequest request;
        long status;
    };
    const std::vector<Case> cases = {
        {request("POST", "/api/v1/repos/migrate", migration("made")), 201},
        {request("POST", "/api/v1/repos/migrate",
                 migration("failed", R"(,"mirror_interval":"1s")")),
         500},
        {request("GET", "/api/v1/repos/ferolan/made", ""), 200},
        {request("GET", "/api/v1/repos/search", ""), 200},
        {request("DELETE", "/api/v1/repos/ferolan/absent", ""), 404},
        {request("PUT", "/api/v1/nowhere", ""), 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.method + " " + c.request.url);
        const HttpReply reply = testsupport::send_request(c.request);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("Date"), "Wed, 02 Jan 2030 03:04:05 GMT");
    }
    const HttpReply made = get(server, "/api/v1/repos/ferolan/made");
    expect_members(made.json(), {{"created_at", "2030-01-02T03:04:05Z"},
                                 {"mirror_updated", "2030-01-02T03:04:05Z"},
                                 {"mirror_interval", "8h0m0s"},
                                 {"empty", false}});
    const HttpReply failed = get(server, "/api/v1/repos/ferolan/failed");
    ASSERT_EQ(failed.status, 200) << "a failed migration keeps its row";
    expect_members(failed.json(), {{"created_at", "2030-01-02T03:04:05Z"},
                                   {"mirror", true},
                                   {"mirror_interval", ""},
                                   {"mirror_updated", "0001-01-01T00:00:00Z"},
                                   {"empty", true},
                                   {"original_url", "https://example.com/x/y.git"}});
}

TEST(FakeGitea, DeletesTheRepositoriesItsTokenOwns) {
    struct Case {
        std::string what;
        std::string full_name;
        long status;
        std::string message = {};
        std::vector<std::string> headers = {kAuth};
        bool site_admin = false;
    };
    const std::string read_only = "Authorization: token read-only";
    const std::string not_owner = "user should be the owner of the repo";
    const std::string not_found = "The target couldn't be found.";
    const std::vector<Case> cases = {
        {.what = "a shell", .full_name = "ferolan/Shell", .status = 204},
        {.what = "a mirror of its organisation", .full_name = "ORG/mirror", .status = 204},
        {.what = "no token",
         .full_name = "ferolan/shell",
         .status = 401,
         .message = "token is required",
         .headers = {}},
        {.what = "a read-only token",
         .full_name = "ferolan/shell",
         .status = 403,
         .message = "token does not have at least one of required scope(s): [write:repository]",
         .headers = {read_only}},
        {.what = "none held", .full_name = "ferolan/absent", .status = 404, .message = not_found},
        {.what = "files without a row",
         .full_name = "ferolan/leftover",
         .status = 404,
         .message = not_found},
        {.what = "another user's",
         .full_name = "alice/theirs",
         .status = 403,
         .message = not_owner},
        {.what = "one it does not own",
         .full_name = "org/kept",
         .status = 403,
         .message = not_owner},
        {.what = "another user's, as site admin",
         .full_name = "alice/theirs",
         .status = 204,
         .site_admin = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeGitea::Options options = with_token();
        options.not_owned = {"Org/Kept"};
        options.site_admin = c.site_admin;
        FakeGitea server(options);
        server.start();
        ASSERT_TRUE(server.hold(
            testsupport::migration_shell("ferolan", "shell", "https://example.com/x/y.git")));
        ASSERT_TRUE(server.hold({.owner = "org", .name = "mirror", .mirror = true}));
        server.add_repository("alice", "theirs");
        server.add_repository("org", "kept");
        server.leave_files("ferolan", "leftover");
        testsupport::HttpRequest request =
            post_of(server.base_url() + "/api/v1/repos/" + c.full_name, "");
        request.method = "DELETE";
        request.headers = c.headers;
        const HttpReply reply = testsupport::send_request(request);
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 204) {
            EXPECT_EQ(reply.body, "");
            EXPECT_EQ(get(server, "/api/v1/repos/" + c.full_name).status, 404);
        } else {
            EXPECT_EQ(reply.json()["message"], c.message);
        }
    }
    FakeGitea server(with_token());
    server.start();
    ASSERT_TRUE(server.hold(
        testsupport::migration_shell("ferolan", "again", "https://example.com/x/y.git")));
    testsupport::HttpRequest removal =
        post_of(server.base_url() + "/api/v1/repos/ferolan/again", "");
    removal.method = "DELETE";
    ASSERT_EQ(testsupport::send_request(removal).status, 204);
    EXPECT_EQ(migrate(server, "again").status, 201) << "the name is free again";
    // Its listing follows: the removed row gone, the new one there once.
    const HttpReply listed = get(server, "/api/v1/repos/search?uid=1");
    EXPECT_EQ(listed.json()["data"].size(), 1U);
    EXPECT_EQ(listed.header("X-Total-Count"), "1");
}

// A 500 shows its text to a site admin, or to everyone in development mode; a raised minimum
// interval fails a migration only after its clone, leaving a shell.
TEST(FakeGitea, RaisedMinimumIntervalFailsMigrationsAfterTheClone) {
    struct Case {
        std::string what;
        std::string interval;
        bool site_admin;
        bool production;
        long status;
        // The message of the error, or the interval of the new mirror.
        std::string said;
    };
    const std::string below = "interval 30m0s is set below Minimum Interval of 1h0m0s";
    const std::vector<Case> cases = {
        {"below, in development mode", "30m", false, false, 500, below},
        {"below, to a site admin in production", "30m", true, true, 500, below},
        {"below, to a user in production", "30m", false, true, 500, ""},
        {"no duration, to a user in production", "soon", false, true, 500, ""},
        {"the minimum", "60m", false, true, 201, "1h0m0s"},
        {"no schedule", "0", false, true, 201, "0s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeGitea::Options options = with_token();
        options.min_interval = 1h;
        options.site_admin = c.site_admin;
        options.production_mode = c.production;
        FakeGitea server(options);
        server.start();
        const HttpReply reply = testsupport::send_request(post_of(
            server.migrate_url(), migration("m", R"(,"mirror_interval":")" + c.interval + "\"")));
        EXPECT_EQ(reply.status, c.status);
        const auto held = server.repository("ferolan", "m");
        ASSERT_TRUE(held.has_value()) << "the row stays";
        if (c.status == 201) {
            EXPECT_EQ(held->mirror_interval, c.said);
        } else {
            EXPECT_EQ(reply.body, server.error_body(c.said));
            EXPECT_TRUE(held->being_migrated() && held->empty) << "a shell";
        }
    }
    FakeGitea::Options options = with_token();
    options.min_interval = 1h;
    FakeGitea server(options);
    server.start();
    ASSERT_TRUE(server.hold(
        {.owner = "ferolan", .name = "m", .mirror = true, .mirror_interval = "8h0m0s"}));
    testsupport::HttpRequest change =
        post_of(server.base_url() + "/api/v1/repos/ferolan/m", R"({"mirror_interval":"30m"})");
    change.method = "PATCH";
    const HttpReply refused = testsupport::send_request(change);
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(refused.json()["message"],
              "invalid mirror interval: 30m0s is below minimum interval: 1h0m0s");
}

TEST(FakeGitea, FlavoursAnswerInTheirOwnWords) {
    using testsupport::GiteaFlavour;
    struct Case {
        std::string what;
        GiteaFlavour flavour;
        std::string body;
        std::string token;
        long status;
        // The message of an error, or the address the server cloned.
        std::string said;
    };
    const std::string in_url =
        R"({"clone_addr":"https://u:p@example.com/x/y.git","repo_name":"c","mirror":true})";
    const std::string in_members =
        R"({"clone_addr":"https://old@example.com/x/y.git","repo_name":"c","mirror":true,)"
        R"("auth_username":"me@x","auth_password":"p:w/$1"})";
    const std::string put_in = "https://me%40x:p%3Aw%2F$1@example.com/x/y.git";
    const std::string scope = "token does not have at least one of required scope(s)";
    const std::vector<Case> cases = {
        {"1.26, an unknown token", GiteaFlavour::Gitea126, migration("c"), "wrong", 401,
         "invalid username, password or token"},
        {"1.26, a read-only token", GiteaFlavour::Gitea126, migration("c"), "read-only", 403,
         scope + ", required=[write:repository], token scope=read:organization,read:repository,"
                 "read:user"},
        {"1.26, credentials in members", GiteaFlavour::Gitea126, in_members, "secret-token", 201,
         put_in},
        {"Forgejo, an unknown token", GiteaFlavour::Forgejo, migration("c"), "wrong", 401,
         "user does not exist [uid: 0, name: ]"},
        {"Forgejo, a read-only token", GiteaFlavour::Forgejo, migration("c"), "read-only", 403,
         scope + ": [write:repository]"},
        {"Forgejo, credentials in the address", GiteaFlavour::Forgejo, in_url, "secret-token", 422,
         "The URL contains credentials."},
        {"Forgejo, credentials in members", GiteaFlavour::Forgejo,
         R"({"clone_addr":"https://example.com/x/y.git","repo_name":"c","mirror":true,)"
         R"("auth_username":"me@x","auth_password":"p:w/$1"})",
         "secret-token", 201, put_in},
        {"Gitea, credentials in the address", GiteaFlavour::Gitea, in_url, "secret-token", 201,
         "https://u:p@example.com/x/y.git"},
        {"Gitea, credentials in members", GiteaFlavour::Gitea, in_members, "secret-token", 201,
         put_in},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeGitea::Options options = with_token();
        options.flavour = c.flavour;
        FakeGitea server(options);
        server.start();
        const HttpReply reply =
            testsupport::send_request({.url = server.migrate_url(),
                                       .body = c.body,
                                       .headers = {"Authorization: token " + c.token, kJson}});
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 201) {
            const auto held = server.repository("ferolan", "c");
            ASSERT_TRUE(held.has_value());
            EXPECT_EQ(held->clone_address, c.said);
            EXPECT_EQ(held->original_url, "https://example.com/x/y.git");
            EXPECT_EQ(server.migrations().front().json->value("auth_username", ""),
                      c.body == in_url ? "" : "me@x")
                << "recorded as sent";
        } else {
            EXPECT_EQ(reply.body, server.error_body(c.said));
        }
    }
}

TEST(FakeGitea, SearchListsAnOwnersRepositoriesPageByPage) {
    FakeGitea server(with_token());
    server.start();
    const auto mirror = [&](const std::string& owner, const std::string& name) {
        ASSERT_TRUE(server.hold({.owner = owner,
                                 .name = name,
                                 .mirror = true,
                                 .original_url = "https://example.com/a/" + name,
                                 .mirror_interval = "8h0m0s"}));
    };
    mirror("ferolan", "D-mirror");
    mirror("ferolan", "b-mirror");
    ASSERT_TRUE(server.hold(
        testsupport::migration_shell("ferolan", "a-shell", "https://example.com/a/a-shell")));
    server.add_repository("ferolan", "c-plain");
    mirror("org", "o-mirror");
    std::vector<std::string> many;
    for (int i = 0; i < 55; ++i) {
        many.push_back((i < 10 ? "r0" : "r") + std::to_string(i));
        mirror("many", many.back());
    }
    // The id a client reads of an owner is the uid of the search.
    const std::string uid =
        std::to_string(get(server, "/api/v1/users/many").json()["id"].get<int>());

    struct Case {
        std::string query;
        std::vector<std::string> names;
        long total;
        std::string link;
    };
    const std::string at = "<" + server.base_url() + "/api/v1/repos/search?";
    const std::vector<Case> cases = {
        {"uid=1&mode=mirror&limit=2",
         {"a-shell", "b-mirror"},
         3,
         at + R"(limit=2&mode=mirror&page=2&uid=1>; rel="next",)" + at +
             R"(limit=2&mode=mirror&page=2&uid=1>; rel="last")"},
        {"uid=1&mode=mirror&limit=2&page=2",
         {"D-mirror"},
         3,
         at + R"(limit=2&mode=mirror&page=1&uid=1>; rel="first",)" + at +
             R"(limit=2&mode=mirror&page=1&uid=1>; rel="prev")"},
        {"uid=1", {"a-shell", "b-mirror", "c-plain", "D-mirror"}, 4, ""},
        {"uid=2&mode=mirror", {"o-mirror"}, 1, ""},
        {"uid=" + uid + "&limit=100",
         {many.begin(), many.begin() + 50},
         55,
         at + "limit=100&page=2&uid=" + uid + R"(>; rel="next",)" + at +
             "limit=100&page=2&uid=" + uid + R"(>; rel="last")"},
        {"uid=" + uid + "&page=2",
         {many.begin() + 30, many.end()},
         55,
         at + "page=1&uid=" + uid + R"(>; rel="first",)" + at + "page=1&uid=" + uid +
             R"(>; rel="prev")"},
        {"uid=999", {}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // The repository scope is all a search needs.
        const HttpReply reply =
            get(server, "/api/v1/repos/search?" + c.query, {"Authorization: token read-only"});
        ASSERT_EQ(reply.status, 200);
        const nlohmann::json body = reply.json();
        EXPECT_EQ(body["ok"], true);
        std::vector<std::string> names;
        for (const auto& repository : body["data"]) {
            names.push_back(repository["name"]);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(reply.header("X-Total-Count"), std::to_string(c.total));
        EXPECT_EQ(reply.header("Link").value_or(""), c.link);
    }
    const HttpReply shell = get(server, "/api/v1/repos/search?uid=1&mode=mirror&limit=1");
    expect_members(shell.json()["data"][0],
                   {{"name", "a-shell"}, {"mirror_interval", ""}, {"empty", true}});
}

TEST(FakeGitea, ServesHttpsWithTheTestPki) {
    // Holds the generated certificates and keys, so it has to live as long as any server that uses
    // them.
    testsupport::TempDir dir;
    const testsupport::TestPki pki = testsupport::make_test_pki(dir.path());
    struct Case {
        std::filesystem::path cert;
        std::filesystem::path key;
        CURLcode code;
    };
    // The second and third rows fail for different reasons, a host name that does not match and an
    // issuer that is not trusted, but libcurl reports both with the same code.
    const std::vector<Case> cases = {
        {pki.server_cert, pki.server_key, CURLE_OK},
        {pki.wrong_host_cert, pki.wrong_host_key, CURLE_PEER_FAILED_VERIFICATION},
        {pki.self_signed_cert, pki.self_signed_key, CURLE_PEER_FAILED_VERIFICATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cert.filename().string());
        FakeGitea::Options options = with_token();
        options.tls = true;
        options.cert_file = c.cert;
        options.key_file = c.key;
        FakeGitea server(options);
        server.start();
        // rfind() with position 0 can match only at the start, so this tests for the prefix
        // without searching the rest.
        ASSERT_EQ(server.base_url().rfind("https://127.0.0.1:", 0), 0U);
        // migrate() cannot be used here because it sets no CA file, and then even the good
        // certificate would be refused.
        const auto over_tls = [&](const std::string& name) {
            testsupport::HttpRequest request = post_of(server.migrate_url(), migration(name));
            request.ca_file = pki.ca_cert;
            return testsupport::send_request(request);
        };
        const HttpReply reply = over_tls("tls");
        EXPECT_EQ(reply.code, c.code) << curl_easy_strerror(reply.code);
        // After a failed handshake no request was sent, so there is no status to look at.
        if (c.code == CURLE_OK) {
            EXPECT_EQ(reply.status, 201);
            const HttpReply dropped = over_tls("drop-tls");
            // Which error a connection cut under TLS gives depends on the TLS library behind
            // libcurl, so any failure will do.
            EXPECT_NE(dropped.code, CURLE_OK);
            EXPECT_EQ(dropped.status, 0);
        }
    }
    // The key is a real one, so the missing certificate is the only thing wrong.
    FakeGitea::Options broken = with_token();
    broken.tls = true;
    broken.cert_file = (dir.path() / "missing.pem").string();
    broken.key_file = pki.server_key.string();
    FakeGitea server(broken);
    // The server is built outside the check, so the exception has to come from start(), not from
    // the constructor.
    EXPECT_THROW(server.start(), std::runtime_error);
}

} // namespace

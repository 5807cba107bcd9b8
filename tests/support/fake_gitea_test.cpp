// SPDX-License-Identifier: MIT
// Checks the fake server the way a client sees it, through libcurl.
#include "tests/support/fake_gitea.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using testsupport::FakeGitea;
using namespace std::chrono_literals;

constexpr const char* kToken = "secret-token";

struct HttpReply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers;
    std::chrono::milliseconds elapsed{0};
};

std::size_t append(char* data, std::size_t size, std::size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

struct HttpRequest {
    std::string url;
    std::vector<std::string> headers;
    std::string body;
    std::string ca_file = {};
    long timeout_ms = 10'000;
};

// Posts on `reuse` when given (its connection then stays open afterwards), else on a fresh handle.
HttpReply post(const HttpRequest& request, CURL* reuse = nullptr) {
    HttpReply reply;
    CURL* curl = reuse != nullptr ? reuse : curl_easy_init();
    curl_slist* headers = nullptr;
    for (const std::string& h : request.headers) {
        headers = curl_slist_append(headers, h.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    if (!request.ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
    }
    const auto start = std::chrono::steady_clock::now();
    reply.code = curl_easy_perform(curl);
    reply.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (reuse == nullptr) {
        curl_easy_cleanup(curl);
    }
    return reply;
}

std::string migration(const std::string& name, const std::string& extra = {}) {
    return R"({"clone_addr":"https://example.com/x/y.git","repo_name":")" + name +
           R"(","mirror":true)" + extra + "}";
}

HttpReply migrate(const FakeGitea& server, const std::string& name, long timeout_ms = 10'000) {
    return post({server.migrate_url(),
                 {std::string("Authorization: token ") + kToken, "Content-Type: application/json"},
                 migration(name),
                 {},
                 timeout_ms});
}

FakeGitea::Options with_token() {
    FakeGitea::Options options;
    options.token = kToken;
    options.read_only_tokens = {"read-only"};
    return options;
}

// One server answers the whole table in order, so later rows see earlier creations (409).
TEST(FakeGitea, ValidatesLikeTheRealServer) {
    FakeGitea server(with_token());
    server.start();
    const std::string auth = std::string("Authorization: token ") + kToken;
    const std::string json = "Content-Type: application/json";
    struct Case {
        std::vector<std::string> headers;
        std::string body;
        long status;
        std::string expected; // error message, or full_name for 201
    };
    const std::vector<Case> cases = {
        {{json}, migration("a"), 401, "token is required"},
        {{"Authorization: Token " + std::string(kToken), json},
         migration("a"),
         401,
         "token is required"},
        {{"Authorization: token wrong", json},
         migration("a"),
         401,
         "user does not exist [uid: 0, name: ]"},
        {{"Authorization: token read-only", json},
         migration("a"),
         403,
         "token does not have at least one of required scope(s): [write:repository]"},
        {{auth, "Content-Type:"}, migration("a"), 422, "[]: Empty Content-Type"},
        {{auth, "Content-Type: text/plain"}, migration("a"), 422, "[]: Unsupported Content-Type"},
        {{auth, json}, R"({"clone_addr":)", 422, "[]: unexpected EOF"},
        {{auth, json}, "{x}", 422, "[]: invalid character 'x' looking for beginning of value"},
        {{auth, json},
         R"({"clone_addr":1})",
         422,
         "[]: json: cannot unmarshal number into Go struct field MigrateRepoOptions.clone_addr of "
         "type string"},
        {{auth, json},
         R"({"repo_name":"a","mirror":"yes"})",
         422,
         "[]: json: cannot unmarshal string into Go struct field MigrateRepoOptions.mirror of type "
         "bool"},
        {{auth, json}, "", 422, "[CloneAddr]: Required"},
        {{auth, json}, R"({"repo_name":"a"})", 422, "[CloneAddr]: Required"},
        {{auth, json}, R"({"clone_addr":"https://example.com/a"})", 422, "[RepoName]: Required"},
        {{auth, json}, migration("a b"), 422, "[RepoName]: AlphaDashDot"},
        {{auth, json}, migration(std::string(101, 'a')), 422, "[RepoName]: MaxSize"},
        {{auth, json},
         migration("a", R"(,"repo_owner":"nobody")"),
         422,
         "user does not exist [uid: 0, name: nobody]"},
        {{auth, json},
         R"({"clone_addr":"/srv/git/a","repo_name":"a"})",
         422,
         "You are not allowed to import local repositories."},
        {{auth, json},
         R"({"clone_addr":"ssh://git@example.com/a","repo_name":"a"})",
         422,
         "migration/cloning from 'example.com' is not allowed: the provided url protocol is not "
         "allowed"},
        {{auth, json}, migration(".."), 422, "The username '..' is reserved."},
        {{auth, json},
         migration("a.Wiki"),
         422,
         "The pattern '*.wiki' is not allowed in a username."},
        {{auth, json},
         migration("a", R"(,"mirror_interval":"5m")"),
         500,
         "interval 5m0s is set below Minimum Interval of 10m0s"},
        {{auth, json},
         migration("a", R"(,"mirror_interval":"2d")"),
         500,
         R"(time: unknown unit "d" in duration "2d")"},
        {{auth, json}, migration("Repo1"), 201, "ferolan/Repo1"},
        {{auth, json},
         migration("repo1"),
         409,
         "The repository with the same name already exists."},
        {{"Authorization: Bearer " + std::string(kToken), json},
         migration("repo1", R"(,"Repo_Owner":"github")"),
         201,
         "GitHub/repo1"},
        {{"Authorization: Basic dTpzZWNyZXQtdG9rZW4=", // u:secret-token
          "Content-Type: application/x-www-form-urlencoded"},
         "clone_addr=https%3A%2F%2Fexample.com%2Fa&repo_name=form1&mirror=on",
         201,
         "ferolan/form1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body + " with " + c.headers.front());
        const HttpReply reply = post({server.migrate_url(), c.headers, c.body});
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_NE(reply.headers.find("Content-Type: application/json;charset=utf-8"),
                  std::string::npos);
        ASSERT_FALSE(reply.body.empty());
        EXPECT_EQ(reply.body.back(), '\n');
        const auto body = nlohmann::json::parse(reply.body);
        if (c.status == 201) {
            EXPECT_EQ(body["full_name"], c.expected);
            EXPECT_EQ(body["mirror"], true);
            EXPECT_EQ(body["owner"]["login"], c.expected.substr(0, c.expected.find('/')));
        } else {
            EXPECT_EQ(body["message"], c.expected);
            EXPECT_EQ(body["url"], server.base_url() + "/api/swagger");
        }
    }
    EXPECT_EQ(server.repositories(),
              (std::vector<std::string>{"ferolan/Repo1", "GitHub/repo1", "ferolan/form1"}));
    EXPECT_EQ(server.request_count(), cases.size());
}

TEST(FakeGitea, SuccessRecordFollowsTheRequestAndIsRecorded) {
    FakeGitea server(with_token());
    server.start();
    const HttpReply reply = post(
        {server.migrate_url(),
         {std::string("Authorization: token ") + kToken, "Content-Type: application/json"},
         R"({"clone_addr":"https://user:pw@example.com/x/y.git","repo_name":"y","repo_owner":"org",)"
         R"("mirror":true,"mirror_interval":"347h","private":true,"description":"d"})"});
    ASSERT_EQ(reply.code, CURLE_OK);
    ASSERT_EQ(reply.status, 201);
    const auto repo = nlohmann::json::parse(reply.body);
    EXPECT_EQ(repo["full_name"], "org/y");
    EXPECT_EQ(repo["name"], "y");
    EXPECT_EQ(repo["mirror_interval"], "347h0m0s");
    EXPECT_EQ(repo["private"], true);
    EXPECT_EQ(repo["description"], "d");
    EXPECT_EQ(repo["original_url"], "https://example.com/x/y.git");
    EXPECT_EQ(repo["clone_url"], server.base_url() + "/org/y.git");
    EXPECT_EQ(repo["html_url"], server.base_url() + "/org/y");

    ASSERT_TRUE(server.wait_for_replies(1, 5s));
    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1U);
    const auto& r = recorded[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/v1/repos/migrate");
    EXPECT_EQ(r.header("authorization"), std::string("token ") + kToken);
    EXPECT_EQ(r.repo_name, "y");
    ASSERT_TRUE(r.json.has_value());
    EXPECT_EQ((*r.json)["mirror_interval"], "347h");
    EXPECT_EQ(r.remote_addr, "127.0.0.1");
    EXPECT_EQ(r.status, 201);
    ASSERT_TRUE(r.finished.has_value());
    EXPECT_LE(r.arrived.steady, r.finished->steady);
}

// Broken connections, as a client sees each of them.
TEST(FakeGitea, BrokenConnectionsLookBrokenToTheClient) {
    FakeGitea server(with_token());
    server.start();
    struct Case {
        std::string name;
        long timeout_ms;
        CURLcode code;
        std::optional<int> recorded_status; // nothing: still held by the server
    };
    const std::vector<Case> cases = {
        {"drop-a", 10'000, CURLE_GOT_NOTHING, 0},
        {"dropmid-a", 10'000, CURLE_PARTIAL_FILE, 201},
        {"stall-a", 300, CURLE_OPERATION_TIMEDOUT, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = migrate(server, c.name, c.timeout_ms);
        EXPECT_EQ(reply.code, c.code) << curl_easy_strerror(reply.code);
        if (c.recorded_status) {
            ASSERT_TRUE(server.wait_for_replies(server.request_count(), 5s));
            EXPECT_EQ(server.requests().back().status, *c.recorded_status);
        }
    }
    EXPECT_EQ(server.in_flight(), 1U);
}

TEST(FakeGitea, StopWakesStalledRequestsPromptly) {
    FakeGitea server(with_token());
    server.start();
    // An idle keep-alive connection must not hold stop() up either.
    CURL* idle = curl_easy_init();
    ASSERT_EQ(
        post({server.migrate_url(),
              {std::string("Authorization: token ") + kToken, "Content-Type: application/json"},
              migration("idle")},
             idle)
            .status,
        201);
    std::vector<std::thread> clients;
    std::vector<HttpReply> replies(3);
    for (std::size_t i = 0; i < replies.size(); ++i) {
        clients.emplace_back(
            [&, i] { replies[i] = migrate(server, "stall-" + std::to_string(i)); });
    }
    ASSERT_TRUE(server.wait_for_requests(replies.size() + 1, 5s));
    const auto start = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    for (std::thread& t : clients) {
        t.join();
    }
    for (const HttpReply& reply : replies) {
        EXPECT_EQ(reply.code, CURLE_GOT_NOTHING) << curl_easy_strerror(reply.code);
    }
    curl_easy_cleanup(idle);
}

TEST(FakeGitea, MisbehavingRepliesCarryTheirPayload) {
    FakeGitea::Options options = with_token();
    options.redirect_to = "http://127.0.0.1:1";
    FakeGitea server(options);
    server.start();
    struct Case {
        std::string name;
        long status;
        std::string in_body; // a substring the raw body must hold ("" = empty body)
    };
    const std::vector<Case> cases = {
        {"status-503-a", 503, R"("message":"fake failure")"},
        {"status-204-a", 204, ""},
        {"notjson-a", 201, "this is not json"},
        {"array-a", 201, "[1,2]"},
        {"noname-a", 201, R"({"id":1})"},
        {"nullfull-a", 201, R"("full_name":null)"},
        {"emptyfull-a", 201, R"("full_name":"")"},
        {"badutf8-a", 201,
         "\"full_name\":\"ferolan/\xff\xfe"
         "badutf8-a\""},
        {"hostile-a", 201, R"(\u001b]0;pwned\u0007\u001b[2J\u001b[31m)"},
        {"hostilefail-a", 422, "\x1b]0;pwned\x07\x1b[2J"},
        {"ok200-a", 200, R"("full_name":"ferolan/ok200-a")"},
        {"slow-50-a", 201, R"("full_name":"ferolan/slow-50-a")"},
        {"trickle-5-a", 201, R"("full_name":"ferolan/trickle-5-a")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = migrate(server, c.name);
        ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
        EXPECT_EQ(reply.status, c.status);
        if (c.in_body.empty()) {
            EXPECT_EQ(reply.body, "");
        } else {
            EXPECT_NE(reply.body.find(c.in_body), std::string::npos) << reply.body;
        }
    }

    const HttpReply redirect = migrate(server, "status-307-a");
    EXPECT_EQ(redirect.status, 307);
    EXPECT_NE(redirect.headers.find("Location: http://127.0.0.1:1/api/v1/repos/migrate\r\n"),
              std::string::npos)
        << redirect.headers;

    const HttpReply big = migrate(server, "big-a");
    EXPECT_EQ(big.status, 500);
    EXPECT_GT(big.body.size(), 10U * 1024 * 1024);

    // A trickled body of n pieces takes at least n-1 pauses.
    const HttpReply slow = migrate(server, "trickle-20-b");
    const auto pieces =
        (slow.body.size() + FakeGitea::kTrickleChunk - 1) / FakeGitea::kTrickleChunk;
    EXPECT_GE(slow.elapsed, std::chrono::milliseconds(20 * (pieces - 1)));
    EXPECT_EQ(nlohmann::json::parse(slow.body)["name"], "trickle-20-b");
}

TEST(FakeGitea, MaxInFlightCountsConcurrentRequests) {
    FakeGitea server(with_token());
    server.start();
    ASSERT_EQ(migrate(server, "alone").status, 201);
    ASSERT_TRUE(server.wait_for_replies(1, 5s));
    EXPECT_EQ(server.max_in_flight(), 1U);

    // Slow enough that all overlap however loaded the machine is; stop() ends them.
    constexpr std::size_t kClients = 4;
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] { migrate(server, "slow-60000-" + std::to_string(i)); });
    }
    ASSERT_TRUE(server.wait_for_requests(kClients + 1, 10s));
    EXPECT_EQ(server.in_flight(), kClients);
    EXPECT_EQ(server.max_in_flight(), kClients);
    server.stop();
    for (std::thread& t : clients) {
        t.join();
    }
    EXPECT_EQ(server.in_flight(), 0U);
    EXPECT_EQ(server.max_in_flight(), kClients);
    ASSERT_TRUE(server.first_arrival() && server.last_reply_finished());
    EXPECT_LE(server.first_arrival()->steady, server.last_reply_finished()->steady);
}

TEST(FakeGitea, ServesHttpsWithTheTestPki) {
    testsupport::TempDir dir;
    const testsupport::TestPki pki = testsupport::make_test_pki(dir.path());
    struct Case {
        std::filesystem::path cert;
        std::filesystem::path key;
        CURLcode code;
    };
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
        ASSERT_EQ(server.base_url().rfind("https://127.0.0.1:", 0), 0U);
        const HttpReply reply =
            post({server.migrate_url(),
                  {std::string("Authorization: token ") + kToken, "Content-Type: application/json"},
                  migration("tls"),
                  pki.ca_cert});
        EXPECT_EQ(reply.code, c.code) << curl_easy_strerror(reply.code);
        if (c.code == CURLE_OK) {
            EXPECT_EQ(reply.status, 201);
            const HttpReply dropped = post(
                {server.migrate_url(),
                 {std::string("Authorization: token ") + kToken, "Content-Type: application/json"},
                 migration("drop-tls"),
                 pki.ca_cert});
            EXPECT_NE(dropped.code, CURLE_OK);
            EXPECT_EQ(dropped.status, 0);
        }
    }
}

} // namespace

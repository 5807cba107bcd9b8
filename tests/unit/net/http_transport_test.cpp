// SPDX-License-Identifier: MIT
#include "core/net/curl_handle.hpp"
#include "core/net/http_transport.hpp"
#include "core/repo_creator.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/http_test_server.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

namespace {

// Runs the HTTP transport against local servers to check what goes over the wire and how a request
// ends. First, one thread sends nine GET, POST and PATCH requests in turn, and the server's record
// is compared step by step with what was asked, so leftovers of an earlier request on a kept
// handle would show. Then a server that holds its replies shows that a time-out or a stop token
// ends a waiting GET, with the error telling whether the request had left.
TEST(HttpTransport, sends_each_request_only_as_set_up_on_a_new_connection_from_a_kept_handle) {
    testsupport::FakeGitea server;
    server.start();
    // Declared before the transport, so it is destroyed after it: libcurl's global state must
    // outlast the handles.
    const core::CurlGlobal curl;
    const core::HttpTransport sut;
    const std::string token = "token transport-test";
    enum class Method { get, post, patch };
    struct Step {
        std::string what;
        Method method;
        // The repository a POST migrates or a PATCH changes; empty for a GET of the token's user.
        std::string repo_name;
        core::Headers headers;
        // The reply's status; nullopt for a connection the server closes without a reply.
        std::optional<long> status;
    };
    // From one thread, one after the other: each request is sent with the handle the one
    // before gave back, or, after a failure, with a new one.
    // clang-format off
    const std::vector<Step> steps = {
        {"post with an extra header", Method::post, "first", {{"Authorization", token}, {"X-First", "1"}}, 201},
        {"get after a post", Method::get, "", {{"Authorization", token}}, 200},
        {"post after a get", Method::post, "second", {{"Authorization", token}}, 201},
        {"patch after a post", Method::patch, "second", {{"Authorization", token}}, 200},
        {"post after a patch", Method::post, "third", {{"Authorization", token}}, 201},
        {"get with no header at all", Method::get, "", {}, 401},
        {"post the server drops", Method::post, "drop-fourth", {{"Authorization", token}}, std::nullopt},
        {"get after a failure", Method::get, "", {{"Authorization", token}, {"X-Last", "2"}}, 200},
        {"post after a failure", Method::post, "fifth", {{"Authorization", token}}, 201},
    };
    // clang-format on
    std::vector<std::string> bodies;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // One body for each step, empty for a GET, so that steps, bodies and recorded requests
        // share an index.
        bodies.push_back(step.method == Method::post ? core::RepositoryCreator::migration_body(
                                                           "https://github.com/o/" + step.repo_name,
                                                           120, std::nullopt, std::nullopt)
                         : step.method == Method::patch ? R"({"mirror_interval":"1h"})"
                                                        : "");
        const core::TransferResult result = [&] {
            switch (step.method) {
            case Method::post:
                return sut.post_json(server.migrate_url(), step.headers, bodies.back());
            case Method::patch:
                return sut.patch_json(server.base_url() + "/api/v1/repos/ferolan/" + step.repo_name,
                                      step.headers, bodies.back());
            // Leaves the switch for the GET below, so the lambda returns a result on each path.
            case Method::get:
                break;
            }
            return sut.get(server.base_url() + "/api/v1/user", step.headers);
        }();
        if (!step.status) {
            ASSERT_FALSE(result);
            // The server had the request before it closed the connection, so a caller cannot take
            // the failure to mean that nothing happened there.
            EXPECT_TRUE(result.error().request_sent);
            continue;
        }
        ASSERT_TRUE(result) << result.error().description;
        EXPECT_EQ(result->status_code, *step.status);
        // Only a GET collects the reply's headers.
        EXPECT_EQ(result->headers.contains("content-type"), step.method == Method::get);
    }

    const std::vector<testsupport::RecordedRequest> requests = server.requests();
    // The loop below indexes requests by step. Equal counts also show that the dropped POST was
    // not sent a second time.
    ASSERT_EQ(requests.size(), steps.size());
    std::set<int> connections;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const testsupport::RecordedRequest& request = requests[i];
        SCOPED_TRACE(step.what);
        const bool body = step.method != Method::get;
        EXPECT_EQ(request.method, step.method == Method::get    ? "GET"
                                  : step.method == Method::post ? "POST"
                                                                : "PATCH");
        EXPECT_EQ(request.repo_name, step.repo_name);
        EXPECT_EQ(request.body, bodies[i]);
        // A GET after a POST must carry neither the type nor the length of the earlier body.
        EXPECT_EQ(request.header("Content-Type"), body ? "application/json" : "");
        EXPECT_EQ(request.header("Content-Length"), body ? std::to_string(bodies[i].size()) : "");
        // X-First belongs to the first step and X-Last to the eighth; elsewhere their value must
        // be empty, as must Authorization in the GET sent without headers.
        for (const std::string name : {"Authorization", "X-First", "X-Last"}) {
            const auto sent = step.headers.find(name);
            EXPECT_EQ(request.header(name), sent != step.headers.end() ? sent->second : "") << name;
        }
        connections.insert(request.remote_port);
    }
    // The client's port tells connections apart: nine requests from nine ports mean that no
    // connection was used twice.
    EXPECT_EQ(connections.size(), steps.size());
}

} // namespace

namespace {

TEST(HttpTransport, a_bounded_request_ends_at_its_own_time_out_or_at_the_stop) {
    // The server holds every request until the test ends; each GET must end without it.
    testsupport::HttpTestServer server("holding server", {});
    // Guards arrived and released, which the server's handlers, the stopper thread and the test
    // share.
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t arrived = 0;
    bool released = false;
    server.routes().Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        // A bound against a hang of the test, not a pace.
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
        response.status = 200;
    });
    server.start();
    const core::CurlGlobal curl;
    const core::HttpTransport sut;
    enum class Stop { never, once_arrived, before };
    struct Case {
        std::string name;
        std::optional<std::chrono::milliseconds> timeout;
        Stop stop;
        bool sent;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"its own time-out", std::chrono::milliseconds(100), Stop::never, true,
         "Operation timed out"},
        {"a stop while it waits", std::nullopt, Stop::once_arrived, true,
         "ended: the run is stopping"},
        {"a stop before it leaves", std::nullopt, Stop::before, false,
         "not sent: the run is stopping"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, as a requested stop cannot be taken back.
        std::stop_source stop;
        std::size_t arrived_before = 0;
        {
            const std::scoped_lock lock(mutex);
            // Read before the request is sent, so the stopper can tell its arrival from earlier
            // ones: in the second case the first GET has made the count 1, and the stopper waits
            // for 2.
            arrived_before = arrived;
        }
        if (c.stop == Stop::before) {
            stop.request_stop();
        }
        // Declared after stop, so the thread is joined before the stop source it refers to is
        // destroyed.
        std::jthread stopper;
        if (c.stop == Stop::once_arrived) {
            stopper = std::jthread([&] {
                std::unique_lock lock(mutex);
                // The predicate covers an arrival counted before this wait begins.
                changed.wait(lock, [&] { return arrived > arrived_before; });
                stop.request_stop();
            });
        }
        // Blocks this thread, which is why a stop during the wait has to come from another one.
        const core::TransferResult result = sut.get(
            server.base_url() + "/held", {}, {.timeout = c.timeout, .stop = stop.get_token()});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().request_sent, c.sent);
        // Compares a prefix, because libcurl's time-out text goes on with details such as the
        // elapsed time.
        EXPECT_TRUE(result.error().description.starts_with(c.description))
            << result.error().description;
        // What ended the request was this machine's: no sign of a server gone silent.
        EXPECT_FALSE(sut.silent_for(std::chrono::milliseconds(1)));
    }
    {
        const std::scoped_lock lock(mutex);
        // Set under the lock, so a handler cannot find it false, miss the notification and sleep
        // on.
        released = true;
        // Two of three: the request stopped beforehand did not reach the server.
        EXPECT_EQ(arrived, 2U);
    }
    changed.notify_all();
    // The server is declared before mutex and changed and would outlive them, so it is stopped
    // here, while what its handlers refer to still exists.
    server.stop();
}

} // namespace

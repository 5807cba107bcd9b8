// SPDX-License-Identifier: MIT
#pragma once
// What the fake GitLab and the fake Gitea source share: the faults a test scripts, the reply a
// route makes, the request's path and query as a forge reads them, and the HTTP server that
// records every request with its headers before answering it.

#include "tests/support/http_test_server.hpp"
#include "tests/support/request_recorder.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
} // namespace httplib

namespace testsupport {

// A scripted failure, answered in the forge's own words instead of what it would say.
struct ForgeFault {
    enum class Kind {
        Unauthorized,   // 401 with the forge's body for an unknown token
        NotFound,       // 404 with the forge's body for something missing
        RateLimited,    // 429 with Retry-After (GitLab: and its RateLimit-* headers)
        ServerError,    // 500 with the forge's body
        Redirect,       // 301 with Location: redirect_base + the request's target
        Garbage,        // 200 whose body is not JSON (Content-Type still JSON)
        WrongShape,     // 200 JSON that is not the forge's shape: `body`, or {"data":[]}
        EmptyLinkingOn, // 200 [] whose paging headers say that a next page follows
        LinkToItself,   // the usual reply, its Link's next page the request itself
    };
    Kind kind = Kind::NotFound;
    // 0: the kind's status above; else this one (302 for Redirect, 503 for ServerError, …).
    int status = 0;
    // Redirect: base URL ("http://127.0.0.3:PORT") the Location points at; empty: this server.
    std::string redirect_base = {};
    // RateLimited: Retry-After in seconds; negative sends none.
    int retry_after = 60;
    // RateLimited: GitLab's RateLimit-Reset in epoch seconds; 0: now plus retry_after.
    std::int64_t reset_epoch = 0;
    // WrongShape: the body; empty: {"data":[]}.
    std::string body = {};
};

// The faults scripted on one server. A request takes fail_next's first, then fail_page's, then
// the first of fail_path's whose prefix its raw path has. Not thread-safe: its server's lock
// guards it.
class ForgeFaults {
public:
    void fail_next(std::size_t count, ForgeFault fault);
    // `count` 0: every request under `prefix`.
    void fail_path(std::string prefix, ForgeFault fault, std::size_t count);
    void fail_page(int page, ForgeFault fault);
    void clear();
    // The fault of a request for raw path `path` (not decoded) and its `page` parameter.
    [[nodiscard]] std::optional<ForgeFault> take(std::string_view path, std::optional<int> page);

private:
    struct PathFault {
        std::string prefix;
        ForgeFault fault;
        std::size_t left = 0; // 0: every time
    };
    std::size_t next_left_ = 0;
    ForgeFault next_fault_;
    std::vector<std::pair<int, ForgeFault>> page_faults_;
    std::vector<PathFault> path_faults_;
};

// What a route answers.
struct ForgeReply {
    int status = 200;
    std::string body;
    std::string type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers = {};

    // Sets header `name` (any case), replacing one already there.
    void set_header(const std::string& name, std::string value);
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// One query parameter as sent, not decoded.
struct QueryParameter {
    std::string name;
    std::string value;
};

// The query of a request target, in order ("a=1&b" gives {a,1} and {b,""}).
[[nodiscard]] std::vector<QueryParameter> query_of(std::string_view target);
// The path of a request target as sent, without its query ("/api/v4/groups/acme%2Ftools").
[[nodiscard]] std::string_view raw_path_of(std::string_view target);
// The segments of a target's path, each percent-decoded alone, so that "acme%2Ftools" stays
// one segment ("/a/b%2Fc" gives {"a", "b/c"}).
[[nodiscard]] std::vector<std::string> path_segments_of(std::string_view target);
// `text` with each %XX decoded ('+' stays: no test sends a form-encoded space).
[[nodiscard]] std::string percent_decoded(std::string_view text);
// The decoded value of the first parameter `name`, or nothing.
[[nodiscard]] std::optional<std::string> query_value(const std::vector<QueryParameter>& query,
                                                     std::string_view name);
// A whole decimal number and nothing else, or nothing.
[[nodiscard]] std::optional<std::int64_t> whole_number(std::string_view text);
// `query` with each of `set` replacing the parameter of its name (or added), sorted by name, as
// Rails' to_query and Go's url.Values.Encode write the addresses of other pages.
[[nodiscard]] std::string sorted_query(std::vector<QueryParameter> query,
                                       const std::vector<QueryParameter>& set);
[[nodiscard]] bool same_text_ignoring_case(std::string_view a, std::string_view b);
// `epoch` as an HTTP date ("Tue, 05 Jan 2027 01:00:00 GMT").
[[nodiscard]] std::string http_date(std::int64_t epoch);
[[nodiscard]] std::int64_t epoch_now();

// The HTTP server of a fake forge: each request recorded with its headers and body, then
// answered by `answer` on the handler's thread (which does its own locking). Single use.
class ForgeServer {
public:
    using Answer = std::function<ForgeReply(const httplib::Request&)>;

    // `name` ("fake gitlab") heads the messages of what it throws.
    ForgeServer(std::string name, HttpTestServerOptions options, Answer answer);
    ForgeServer(const ForgeServer&) = delete;
    ForgeServer& operator=(const ForgeServer&) = delete;
    ~ForgeServer();

    // Returns once the server accepts connections; throws std::runtime_error when it cannot
    // (the certificate, the address).
    void start();
    // Returns once every thread of the server is gone; the destructor stops too.
    void stop();

    [[nodiscard]] int port() const;
    // "http://ADDRESS:PORT" or "https://…" (no trailing slash); empty before start().
    [[nodiscard]] std::string base_url() const;
    [[nodiscard]] const RequestRecorder& recorder() const noexcept { return recorder_; }

private:
    std::string name_;
    HttpTestServerOptions options_;
    Answer answer_;
    RequestRecorder recorder_{true};
    std::optional<HttpTestServer> http_;
};

} // namespace testsupport

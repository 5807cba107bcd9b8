// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/request_recorder.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// What a repository is besides its name.
struct GitHubRepositoryFlags {
    bool is_private = false;
    bool fork = false;
    bool archived = false;
    // `description` as listed; null when absent.
    std::optional<std::string> description = std::nullopt;
};

// A scripted failure, answered instead of what the real server would.
struct GitHubFault {
    enum class Kind {
        BadCredentials, // 401 {"message":"Bad credentials",…}
        NotFound,       // 404 {"message":"Not Found",…}
        RateLimited,    // 403, x-ratelimit-remaining: 0 and x-ratelimit-reset
        SecondaryLimit, // 429 with Retry-After
        Redirect,       // 301 with Location: redirect_base + the request's target
        Garbage,        // 200 whose body is not JSON
        LinkToItself,   // the usual reply, its Link's next page the request itself
        EmptyLinkingOn, // 200 [] with a Link to the next page, as a broken listing never ends
    };
    Kind kind = Kind::NotFound;
    // 0: the kind's status above; else this one (403 for SecondaryLimit, 302 for Redirect, …).
    int status = 0;
    // Redirect: base URL ("http://127.0.0.2:PORT") the Location points at; empty: this server.
    std::string redirect_base = {};
    // RateLimited: x-ratelimit-reset in epoch seconds; 0: the end of the server's window.
    std::int64_t reset_epoch = 0;
    // SecondaryLimit: Retry-After in seconds; negative sends none.
    int retry_after = 60;
};

// How a FakeGitHub behaves; every field has a default usable by most tests.
struct FakeGitHubOptions {
    // Serve HTTPS with cert_file and key_file (PEM) instead of plain HTTP.
    bool tls = false;
    std::string cert_file = {};
    std::string key_file = {};
    // Loopback IPv4 address to bind; the port is always chosen by the kernel.
    std::string bind_address = "127.0.0.1";
    int worker_threads = 8;
    // Requests per window without a token (one bucket) and per token user, as GitHub counts.
    int anonymous_limit = 60;
    int token_limit = 5000;
    // Web host in html_url and clone_url, as github.com is for api.github.com.
    std::string web_url = "https://github.com";
    // Link addresses of organisation listings use /organizations/{id}/repos, as GitHub's do.
    bool organisation_links_by_id = true;
    // Link headers name the last page (rel="last"), as GitHub's do; without, only prev, next
    // and first.
    bool last_links = true;
    // How long every reply waits before it is written, as over a slow network; the requests
    // waiting count as in flight.
    std::chrono::milliseconds latency{0};
    // Requests for a numbered page (with a `page` parameter) are held until this many requests
    // are in flight at once, then answered the highest page first; 0 holds none. For tests that
    // a client reads pages at once and puts them in order whatever order they come back in. A
    // hold that is never released gives up after 30 s, so that the test fails rather than hangs.
    std::size_t hold_pages_until_in_flight = 0;
    // Serve the API under this path ("/api/v3", as GitHub Enterprise Server does), answering
    // `GET {prefix}/meta` as it does; outside it every request is a 404. Empty: at the root.
    std::string api_prefix = {};
};

// A local stand-in for GitHub's REST API listings of repositories:
//   GET /users/{name}  /orgs/{name}  /user                      accounts (`type` User/Organization)
//   GET /users/{name}/repos   public repositories of a user or organisation (type=owner|all|member)
//   GET /orgs/{name}/repos    an organisation's (type=all|public|private|forks|sources|member);
//                             also /organizations/{id}/repos, where its Link addresses point
//   GET /user/repos           the token user's (visibility, affiliation; type with either: 422)
//   GET /users/{name}/starred repositories the user starred
// Listings take per_page (default 30, at most 100) and page (from 1) and carry GitHub's Link
// header (prev, next, last, first; none for a single page). Lists keep the order of addition.
//
// Who sees a private repository: the token of its owner, or of a member of the organisation
// owning it. Tokens go in `Authorization: Bearer T` or `token T` (scheme in any case); an
// unknown token or scheme is 401 "Bad credentials" everywhere, no token sees public data only.
// A request without User-Agent gets GitHub's 403 (plain text). Every reply carries
// x-ratelimit-limit, -remaining, -used, -reset and -resource; past the limit GitHub's 403.
// Faults scripted with fail_next() come first, then those of fail_page(), then fail_path().
// Single use: start() once, stop() once (the destructor stops too). Thread-safe.
class FakeGitHub {
public:
    using Options = FakeGitHubOptions;

    explicit FakeGitHub(Options options = {});
    ~FakeGitHub();
    FakeGitHub(const FakeGitHub&) = delete;
    FakeGitHub& operator=(const FakeGitHub&) = delete;

    // Returns once the server accepts connections; throws std::runtime_error when it cannot.
    void start();
    // Drops open connections and returns once every thread is gone.
    void stop();

    [[nodiscard]] int port() const;
    // "http://127.0.0.1:PORT" or "https://…" (no trailing slash).
    [[nodiscard]] std::string base_url() const;
    // The API's base: base_url() and the api_prefix option.
    [[nodiscard]] std::string api_url() const;
    // GitHub's error body for `status`, byte for byte as this server writes it.
    [[nodiscard]] std::string error_body(int status, const std::string& message) const;

    void add_user(const std::string& name);
    // An organisation whose members' tokens see its private repositories.
    void add_organisation(const std::string& name, const std::vector<std::string>& members = {});
    // The owner must have been added; throws std::invalid_argument otherwise.
    void add_repository(const std::string& owner, const std::string& name,
                        GitHubRepositoryFlags flags = {});
    // `full_name` is "owner/name" of an added repository.
    void star(const std::string& user, const std::string& full_name);
    // Requests with this token act as `user` (an added user).
    void set_token(const std::string& token, const std::string& user);

    // The next `count` requests, whatever they ask, get `fault`.
    void fail_next(std::size_t count, GitHubFault fault);
    // Requests whose path starts with `prefix` get `fault`: the next `count`, or all for 0.
    void fail_path(const std::string& prefix, GitHubFault fault, std::size_t count = 0);
    // The next request for page `page` of any listing (its `page` parameter) gets `fault`.
    void fail_page(int page, GitHubFault fault);
    void clear_faults();

    // A copy of every request received so far, in arrival order, with headers and bodies.
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::size_t request_count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace testsupport

// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/fake_forge.hpp"
#include "tests/support/request_recorder.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

using GiteaSourceFault = ForgeFault;

// Which server it plays; they differ here only in the version they tell.
enum class GiteaSourceFlavour { Gitea, Forgejo };

// Who sees a user or an organisation, and so its repositories: anyone, any signed-in user
// (Gitea's "limited"), or itself and its members only.
enum class GiteaOwnerVisibility { Public, Limited, Private };

struct GiteaOwnerSettings {
    GiteaOwnerVisibility visibility = GiteaOwnerVisibility::Public;
    // An organisation's members (added users), whose tokens see its private repositories.
    std::vector<std::string> members = {};
};

// What a repository is besides its owner and name.
struct GiteaRepositorySettings {
    std::string description = {};
    bool is_private = false;
    bool fork = false;
    bool archived = false;
    // A mirror of `original_url`, the address it mirrors.
    bool mirror = false;
    std::string original_url = {};
    bool empty = false;
};

// How a FakeGiteaSource behaves; every field has a default usable by most tests.
struct FakeGiteaSourceOptions {
    GiteaSourceFlavour flavour = GiteaSourceFlavour::Gitea;
    // `version`; empty: "1.22.3" for Gitea, "11.0.3+gitea-1.22.0" for Forgejo.
    std::string version = {};
    // Serve HTTPS with cert_file and key_file (PEM) instead of plain HTTP.
    bool tls = false;
    std::string cert_file = {};
    std::string key_file = {};
    // Loopback IPv4 address to bind ("127.0.0.3"), so that tests tell several forges apart by
    // host; the port is always chosen by the kernel.
    std::string bind_address = "127.0.0.1";
    int worker_threads = 8;
    // Web base of clone_url and html_url ("https://codeberg.org"); empty: this server's own.
    std::string web_url = {};
    // [api] MAX_RESPONSE_ITEMS, the most `limit` gives, and DEFAULT_PAGING_NUM, the page size
    // without one.
    int max_response_items = 50;
    int default_paging_num = 30;
};

// A local stand-in for Gitea's or Forgejo's REST API listings of repositories, under /api/v1:
//   GET /version                  {"version":…}, no token needed
//   GET /settings/api             {"max_response_items",…}, the page sizes the server allows
//   GET /orgs/{org}/repos         an organisation's
//   GET /users/{username}/repos   a user's own, or an organisation's (organisations are users
//                                 there)
//   GET /users/{username}/starred what the user starred
// Listings keep the order of addition (Gitea's id ASC; stars as starred), take page (from 1)
// and limit (default default_paging_num, capped at max_response_items), and carry X-Total-Count
// and Link with next, last, first and prev as Gitea writes them (joined by ",", the query
// sorted by name; none for a single page). An unknown owner, or one the caller may not see, is
// 404 with Gitea's body not_found_body(); /orgs/ of a user is 404 too; other routes likewise.
// Tokens: `Authorization: token T` (or `Bearer T`), each acting as its user; an unknown token
// is 401 "user does not exist [uid: 0, name: ]" everywhere, another scheme no token. Who sees
// what: a public owner's repositories that are not private, anyone; a limited owner's, any
// token; a private owner's, the owner and its members; a private repository, its owner and the
// organisation's members. `internal` is Gitea's: not private, its owner not public. Faults
// scripted with fail_next() come first, then fail_page(), then fail_path(). Single use: start()
// once, stop() once (the destructor stops too). Thread-safe.
class FakeGiteaSource {
public:
    using Options = FakeGiteaSourceOptions;

    explicit FakeGiteaSource(Options options = {});
    ~FakeGiteaSource();
    FakeGiteaSource(const FakeGiteaSource&) = delete;
    FakeGiteaSource& operator=(const FakeGiteaSource&) = delete;

    // Returns once the server accepts connections; throws std::runtime_error when it cannot.
    void start();
    // Drops open connections and returns once every thread is gone.
    void stop();

    [[nodiscard]] int port() const;
    // "http://127.0.0.1:PORT" or "https://…" (no trailing slash).
    [[nodiscard]] std::string base_url() const;
    // base_url() + "/api/v1".
    [[nodiscard]] std::string api_url() const;
    // The `version` it tells.
    [[nodiscard]] std::string version() const;
    // Gitea's error body {"message":MESSAGE,"url":…} and its 404 body, byte for byte as this
    // server writes them (after start()).
    [[nodiscard]] std::string error_body(const std::string& message) const;
    [[nodiscard]] std::string not_found_body() const;

    // A name taken (users and organisations share names), an owner or repository not added,
    // throws std::invalid_argument.
    void add_user(const std::string& name, const GiteaOwnerSettings& settings = {});
    void add_organisation(const std::string& name, const GiteaOwnerSettings& settings = {});
    void add_repository(const std::string& owner, const std::string& name,
                        GiteaRepositorySettings settings = {});
    // `full_name` is "owner/name" of an added repository.
    void star(const std::string& user, const std::string& full_name);
    // Requests with this token act as `user` (an added user).
    void set_token(const std::string& token, const std::string& user);

    // The next `count` requests, whatever they ask, get `fault`.
    void fail_next(std::size_t count, GiteaSourceFault fault);
    // Requests whose raw path ("/api/v1/orgs/acme/repos") starts with `prefix` get `fault`:
    // the next `count`, or all for 0.
    void fail_path(const std::string& prefix, GiteaSourceFault fault, std::size_t count = 0);
    // The next request for page `page` (its `page` parameter) gets `fault`.
    void fail_page(int page, GiteaSourceFault fault);
    void clear_faults();

    // A copy of every request received so far, in arrival order, with headers (Authorization
    // included, to tell which token reached which server).
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::size_t request_count() const;
    // The recorder itself, to wait for requests.
    [[nodiscard]] const RequestRecorder& recorder() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace testsupport

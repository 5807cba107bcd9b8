// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/fake_forge.hpp"
#include "tests/support/request_recorder.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using GitLabFault = ForgeFault;

// Who sees a group or a project: anyone, any token's user, or members only.
enum class GitLabVisibility { Private, Internal, Public };

struct GitLabGroupSettings {
    GitLabVisibility visibility = GitLabVisibility::Public;
    // Users (added ones) whose tokens see its private projects and those of its subgroups.
    std::vector<std::string> members = {};
};

// What a project is besides its namespace and path.
struct GitLabProjectSettings {
    // `name` as shown; empty: the path.
    std::string name = {};
    // `description`; null when absent.
    std::optional<std::string> description = std::nullopt;
    GitLabVisibility visibility = GitLabVisibility::Public;
    bool archived = false;
    bool empty_repo = false;
    std::string default_branch = "main";
    // path_with_namespace of the project it was forked from; empty: not a fork. Listed as
    // forked_from_project only to a caller who may read that project, as GitLab's entity
    // exposes it (whether a listing shows it without a token is to be checked: here it does
    // when the source is public).
    std::string forked_from = {};
};

// How a FakeGitLab behaves; every field has a default usable by most tests.
struct FakeGitLabOptions {
    // Serve HTTPS with cert_file and key_file (PEM) instead of plain HTTP.
    bool tls = false;
    std::string cert_file = {};
    std::string key_file = {};
    // Loopback IPv4 address to bind ("127.0.0.2"), so that tests tell several forges apart by
    // host; the port is always chosen by the kernel.
    std::string bind_address = "127.0.0.1";
    int worker_threads = 8;
    // Web base of http_url_to_repo and web_url ("https://gitlab.example"); empty: this server's
    // own base URL.
    std::string web_url = {};
    std::string version = "17.5.0";
    std::string revision = "6e9f8ff1d2a";
    // Offset pages of a listing of more items leave out X-Total, X-Total-Pages and Link's
    // rel="last", as GitLab's do above 10,000: lower it to see that with a few projects.
    std::size_t counted_items_limit = 10'000;
    // Offset pages starting past this many items are refused with GitLab's 405, as gitlab.com
    // does past 50,000 for projects; 0: no bound.
    std::size_t offset_limit = 0;
    // Whether group listings offer keyset pages. GitLab documents them for its listings of
    // projects ordered by id, and the user listings here always offer them; which listings a
    // given version offers is to be checked, so false answers the group listing with GitLab's
    // 405, for a client's fallback to offset pages.
    bool keyset_on_group_projects = true;
};

// A local stand-in for GitLab's REST API v4 listings of projects, under /api/v4:
//   GET /version                           {"version","revision"}; 401 without a token
//   GET /groups/:id/projects               a group's (id numeric or the URL-encoded full path,
//                                          "acme%2Ftools"); include_subgroups=true adds those of
//                                          every subgroup at any depth; projects shared with the
//                                          group are listed unless with_shared=false;
//                                          archived=true|false keeps only those
//   GET /users/:id_or_username/projects    those in the user's own namespace
//   GET /users/:id_or_username/starred_projects
// Unknown groups (or those the caller may not see) are 404 {"message":"404 Group Not Found"},
// unknown users 404 {"message":"404 User Not Found"}, other routes 404 {"error":"404 Not Found"}.
// Listings are ordered as GitLab's default, order_by=created_at&sort=desc (the newest, last
// added, first); order_by (id, name, path, created_at, updated_at, last_activity_at) and
// sort=asc|desc are honoured, another value is Grape's 400 {"error":"order_by does not have a
// valid value"}.
// Offset pages: per_page (1 to 100, default 20; more is 100), page (from 1); headers X-Page,
// X-Per-Page, X-Next-Page and X-Prev-Page ("" when none), X-Total, X-Total-Pages, and Link with
// prev, next, first and last, its addresses holding the request's query sorted by name.
// Keyset pages: pagination=keyset&order_by=id (sort asc, id_after; or desc, id_before), with a
// Link rel="next" only, given whenever a page is full (so the last may be empty); another
// order_by is 405 {"error":"Keyset pagination is not yet available for this type of request"}.
// Tokens: `PRIVATE-TOKEN: T` or `Authorization: Bearer T`, each acting as its user; an unknown
// token is 401 {"message":"401 Unauthorized"} everywhere; another Authorization scheme is no
// token. Without a token only public projects are seen, with one internal ones too; a private
// project needs its owner, or a member of its group (or of an ancestor), or of a group it is
// shared with. Faults scripted with fail_next() come first, then fail_page(), then fail_path().
// Single use: start() once, stop() once (the destructor stops too). Thread-safe.
class FakeGitLab {
public:
    using Options = FakeGitLabOptions;

    explicit FakeGitLab(Options options = {});
    ~FakeGitLab();
    FakeGitLab(const FakeGitLab&) = delete;
    FakeGitLab& operator=(const FakeGitLab&) = delete;

    // Returns once the server accepts connections; throws std::runtime_error when it cannot.
    void start();
    // Drops open connections and returns once every thread is gone.
    void stop();

    [[nodiscard]] int port() const;
    // "http://127.0.0.1:PORT" or "https://…" (no trailing slash).
    [[nodiscard]] std::string base_url() const;
    // base_url() + "/api/v4".
    [[nodiscard]] std::string api_url() const;
    // GitLab's error body {"message":MESSAGE}, byte for byte as this server writes it.
    [[nodiscard]] static std::string message_body(const std::string& message);

    // Each returns the new account's or project's numeric id; a name taken, or a parent, owner
    // or project not added, throws std::invalid_argument.
    std::int64_t add_user(const std::string& username);
    // `full_path` "acme/tools/cli": its parent "acme/tools" must have been added.
    std::int64_t add_group(const std::string& full_path, GitLabGroupSettings settings = {});
    // `namespace_path` is a group's full path or a username.
    std::int64_t add_project(const std::string& namespace_path, const std::string& path,
                             GitLabProjectSettings settings = {});
    // Shares the project (path_with_namespace) with a group: listed among the group's projects
    // unless with_shared=false, and seen by the group's members.
    void share_project(const std::string& project_path, const std::string& group_path);
    void star(const std::string& username, const std::string& project_path);
    // Requests with this token act as `username`.
    void set_token(const std::string& token, const std::string& username);

    // The next `count` requests, whatever they ask, get `fault`.
    void fail_next(std::size_t count, GitLabFault fault);
    // Requests whose raw path (not decoded: "/api/v4/groups/acme%2Ftools") starts with
    // `prefix` get `fault`: the next `count`, or all for 0.
    void fail_path(const std::string& prefix, GitLabFault fault, std::size_t count = 0);
    // The next request for page `page` (its `page` parameter) gets `fault`.
    void fail_page(int page, GitLabFault fault);
    void clear_faults();

    // A copy of every request received so far, in arrival order, with headers (PRIVATE-TOKEN
    // and Authorization included, to tell which token reached which server).
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::size_t request_count() const;
    // The recorder itself, to wait for requests.
    [[nodiscard]] const RequestRecorder& recorder() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace testsupport

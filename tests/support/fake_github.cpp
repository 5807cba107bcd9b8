// SPDX-License-Identifier: MIT
#include "tests/support/fake_github.hpp"

#include "tests/support/http_test_server.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include <httplib.h>

namespace testsupport {

namespace {

using Json = nlohmann::ordered_json;
using Kind = GitHubFault::Kind;
using namespace std::chrono_literals;

constexpr std::string_view kJsonType = "application/json; charset=utf-8";
constexpr std::string_view kDocs = "https://docs.github.com/rest";
constexpr int kDefaultPerPage = 30;
constexpr int kMaxPerPage = 100;
constexpr std::int64_t kWindowSeconds = 3600;
const std::string kAllAffiliations = "owner,collaborator,organization_member";

// Equality is derived from the ordering the maps use: two names match when neither sorts before
// the other. Logins, authorization schemes and header names are compared this way, so a lookup in
// `accounts` and a comparison here agree.
bool same_name(std::string_view a, std::string_view b) {
    const CaseInsensitiveLess less;
    return !less(a, b) && !less(b, a);
}

// Accepts only text that is a number from start to end. "12" gives 12 and "-3" gives -3, while "",
// "12x", "+5" and a value too large for int give nullopt, which callers replace with a default or
// treat as absent.
std::optional<int> to_int(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Keeps empty parts, so the result has at least one element even for empty text, and api_route may
// read parts[0] unchecked. "a,,b" gives "a", "" and "b". The parts are views into `text`, which
// must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const std::size_t to = text.find(separator, from);
        parts.push_back(text.substr(from, to == std::string_view::npos ? to : to - from));
        if (to == std::string_view::npos) {
            return parts;
        }
        from = to + 1;
    }
}

// The request's query without its `page` parameter, each remaining one followed by '&', so
// that "page=N" can be appended.
std::string query_without_page(const httplib::Request& req) {
    // Works on the raw target instead of the decoded parameters, so the remaining ones keep their
    // order and percent-encoding.
    std::string query;
    const std::size_t mark = req.target.find('?');
    if (mark != std::string::npos) {
        for (const std::string_view part :
             split(std::string_view(req.target).substr(mark + 1), '&')) {
            // The test includes the '=' and looks only at the start of the part, so "per_page=50"
            // stays while "page=2" goes: "per_page=50&page=2" becomes "per_page=50&".
            if (!part.empty() && !part.starts_with("page=")) {
                query.append(part).append("&");
            }
        }
    }
    return query;
}

// Items must match exactly, with no trimming or case folding: "owner, collaborator" contains "
// collaborator" with its space, not "collaborator".
bool lists(std::string_view comma_separated, std::string_view item) {
    const auto parts = split(comma_separated, ',');
    return std::find(parts.begin(), parts.end(), item) != parts.end();
}

// Users and organisations share this type and one map, so a login can belong to only one of them.
struct Account {
    std::string login;
    std::int64_t id = 0;
    bool organisation = false;
    std::set<std::string, CaseInsensitiveLess> members = {};
    // Names are stored unchecked and resolved by starred() at each request, so one without a
    // repository is simply left out of the listing.
    std::vector<std::string> starred = {}; // full names, in the order starred
};

// `owner` is copied from the account by add_repository, so looking it up in `accounts` succeeds.
struct Repository {
    std::int64_t id = 0;
    std::string owner; // login as added
    std::string name;
    GitHubRepositoryFlags flags;

    [[nodiscard]] std::string full_name() const { return owner + "/" + name; }
};

struct PathFault {
    std::string prefix;
    GitHubFault fault;
    std::size_t left = 0; // 0: every time
};

// An answer held apart from httplib's response: it is built while `mutex` is held, then copied
// into the response by handle() after the lock is gone.
struct Reply {
    int status = 200;
    std::string body;
    std::string type = std::string(kJsonType);
    std::vector<std::pair<std::string, std::string>> headers = {};
};

// Who a request's Authorization header says it is.
struct Caller {
    // Tells a request without credentials, which is served as anonymous, from one whose
    // credentials are malformed or unknown, which answer() rejects with 401.
    bool presented = false;
    std::optional<std::string> login = std::nullopt; // set when the token is known
};

} // namespace

// Two locks are used and never nested: `mutex` for the data and faults, `hold_mutex` for the page
// hold. Apart from add_account, which takes `mutex` itself, the helpers that read or change the
// data expect the caller to hold it already; locking again in one of them would deadlock, as
// std::mutex is not recursive.
struct FakeGitHub::Impl {
    explicit Impl(Options o) : options(std::move(o)), recorder(true) {}

    // This server's base URL; set before any handler runs, empty before start().
    [[nodiscard]] std::string base() const { return http ? http->base_url() : std::string(); }
    // The API's base, where its own addresses point.
    [[nodiscard]] std::string api() const { return base() + options.api_prefix; }

    // Const, so handlers on several threads read it without a lock.
    const Options options;
    // Empty until start(), and still set after stop(). That is why a stopped server cannot be
    // started again through the same object.
    std::optional<HttpTestServer> http;

    // Outside the guard of `mutex`: handle(), hold() and the logger call it without that lock.
    RequestRecorder recorder;

    // Guards what follows.
    mutable std::mutex mutex;

    std::map<std::string, Account, CaseInsensitiveLess> accounts;
    std::vector<Repository> repositories;
    std::map<std::string, std::string> tokens;            // token -> login
    std::map<std::string, int, CaseInsensitiveLess> used; // login, "" without a token
    // Fixed at construction, and the counts in `used` are not reset, so the whole life of this
    // object is a single rate window.
    const std::int64_t reset_epoch = std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count() +
                                     kWindowSeconds;
    // How many coming requests still get `next_fault`; at 0 that fault is ignored.
    std::size_t next_left = 0;
    GitHubFault next_fault;
    // Searched in the order added, so the first matching prefix wins over a later, longer one.
    std::vector<PathFault> path_faults;
    // Each entry serves one request and is then removed by take_fault.
    std::map<int, GitHubFault> page_faults;

    // Guards the hold of hold_pages_until_in_flight: whether it was released, and the pages
    // held.
    std::mutex hold_mutex;
    std::condition_variable hold_changed;
    // Goes from false to true once and stays there, so pages are held back for only one batch in
    // this object's life.
    bool hold_released = false;
    // A multiset, since two requests may be waiting for the same page number; its largest element
    // decides who leaves next.
    std::multiset<int> held_pages;

    // The status is written into the body as a string, not a number. The ordered JSON type keeps
    // the keys in the order given here, so the same arguments give the same text.
    static std::string error_body(int status, const std::string& message) {
        return Json{
            {"message", message}, {"documentation_url", kDocs}, {"status", std::to_string(status)}}
            .dump();
    }

    static Reply error(int status, const std::string& message) {
        return {.status = status, .body = error_body(status, message)};
    }

    // The caller must hold `mutex`. The reference points into a std::map, so adding other accounts
    // does not invalidate it.
    Account& account(const std::string& login) {
        const auto it = accounts.find(login);
        if (it == accounts.end()) {
            throw std::invalid_argument("fake github: no account " + login);
        }
        return it->second;
    }

    void add_account(const std::string& login, bool organisation,
                     const std::vector<std::string>& members) {
        std::lock_guard lock(mutex);
        Account& added = accounts[login];
        // The entry was created by the line above, so size() already counts it: the first account
        // gets id 1001 and the second 1002.
        added = {.login = login,
                 .id = static_cast<std::int64_t>(1000 + accounts.size()),
                 .organisation = organisation,
                 .members = {members.begin(), members.end()}};
    }

    // Splits "SCHEME TOKEN" at the first space and looks the token up. Both "Bearer abc" and
    // "token abc" find "abc"; a missing space, another scheme or an unknown token gives a caller
    // that presented something but has no login.
    Caller caller(const std::string& authorization) const {
        if (authorization.empty()) {
            return {};
        }
        const std::size_t space = authorization.find(' ');
        const std::string_view scheme = std::string_view(authorization).substr(0, space);
        if (space == std::string::npos ||
            !(same_name(scheme, "bearer") || same_name(scheme, "token"))) {
            return {.presented = true};
        }
        // Skips any run of spaces before the token. If nothing but spaces follows the scheme, the
        // position is npos and substr would throw, so that case goes straight to "not found".
        const std::size_t from = authorization.find_first_not_of(' ', space);
        const auto it =
            from == std::string::npos ? tokens.end() : tokens.find(authorization.substr(from));
        return {.presented = true,
                .login = it == tokens.end() ? std::nullopt : std::optional(it->second)};
    }

    // False without a login, and also when the owner is a user account or unknown, so callers can
    // pass any repository owner.
    bool member(const std::string& organisation, const std::optional<std::string>& login) const {
        const auto it = accounts.find(organisation);
        return login && it != accounts.end() && it->second.organisation &&
               it->second.members.contains(*login);
    }

    // A public repository is visible to everyone, a private one only to its owner and to members
    // of the owning organisation.
    bool visible(const Repository& repo, const std::optional<std::string>& viewer) const {
        return !repo.flags.is_private || (viewer && same_name(repo.owner, *viewer)) ||
               member(repo.owner, viewer);
    }

    // `kind` is the path segment, "users" or "orgs", that goes into the addresses. An organisation
    // asked for through /users therefore gets addresses under /users, though its type still says
    // Organization.
    Json account_json(const Account& a, std::string_view kind) const {
        return Json{{"login", a.login},
                    {"id", a.id},
                    {"type", a.organisation ? "Organization" : "User"},
                    {"html_url", options.web_url + "/" + a.login},
                    {"url", api() + "/" + std::string(kind) + "/" + a.login},
                    {"repos_url", api() + "/" + std::string(kind) + "/" + a.login + "/repos"}};
    }

    Json repository_json(const Repository& r) const {
        // at() does not throw here, because add_repository takes the owner from an existing
        // account and accounts are not removed.
        const Account& owner = accounts.at(r.owner);
        const std::string full = r.full_name();
        // The ssh address needs the bare host, which is what follows "://"; web_url must therefore
        // contain a scheme.
        const std::string host = options.web_url.substr(options.web_url.find("://") + 3);
        return Json{{"id", r.id},
                    {"name", r.name},
                    {"full_name", full},
                    {"private", r.flags.is_private},
                    {"owner",
                     {{"login", owner.login},
                      {"id", owner.id},
                      {"type", owner.organisation ? "Organization" : "User"}}},
                    {"html_url", options.web_url + "/" + full},
                    {"description", r.flags.description ? Json(*r.flags.description) : Json()},
                    {"fork", r.flags.fork},
                    {"url", api() + "/repos/" + full},
                    {"clone_url", options.web_url + "/" + full + ".git"},
                    {"ssh_url", "git@" + host + ":" + full + ".git"},
                    {"size", 0},
                    {"default_branch", "main"},
                    {"archived", r.flags.archived},
                    {"disabled", false},
                    {"visibility", r.flags.is_private ? "private" : "public"}};
    }

    // One page of `items` with GitHub's Link header; its addresses use `link_path`.
    Reply page_of(const httplib::Request& req, const std::vector<const Repository*>& items,
                  const std::string& link_path) const {
        // A missing, unreadable or non-positive per_page falls back to 30, and one above 100 is
        // cut to 100: "0" gives 30 and "500" gives 100.
        const int asked = to_int(req.get_param_value("per_page")).value_or(kDefaultPerPage);
        const int per_page = asked < 1 ? kDefaultPerPage : std::min(asked, kMaxPerPage);
        // A missing page, zero or a negative one counts as page 1.
        const int page = std::max(1, to_int(req.get_param_value("page")).value_or(1));
        const auto total = static_cast<int>(items.size());
        // Rounds up: 45 items at 30 a page give (45 + 29) / 30 = 2 pages. An empty listing still
        // counts as one page.
        const int last = std::max(1, (total + per_page - 1) / per_page);

        Json body = Json::array();
        // With 45 items at 30 a page, page 2 covers indexes 30 to 44. For a page past the last one
        // the start is already beyond the end, so the body is an empty array.
        for (int i = (page - 1) * per_page; i < std::min(total, page * per_page); ++i) {
            body.push_back(repository_json(*items[static_cast<std::size_t>(i)]));
        }
        Reply reply{.body = body.dump()};
        // A listing that fits on one page gets no Link header, whatever page was asked for.
        if (last == 1) {
            return reply;
        }
        // The request's own query, its page replaced, as GitHub writes the addresses.
        const std::string query = query_without_page(req);
        std::string links;
        // Appends one entry, separated by a comma from any before it. For a request with
        // "per_page=30&page=1", the next link ends in "?per_page=30&page=2".
        const auto link = [&](int to, const char* rel) {
            links += (links.empty() ? "<" : ", <") + api() + link_path + "?" + query +
                     "page=" + std::to_string(to) + ">; rel=\"" + rel + "\"";
        };
        if (page > 1) {
            link(page - 1, "prev");
        }
        if (page < last) {
            link(page + 1, "next");
            // With last_links off, a client cannot learn the page count in advance and has to
            // follow "next" until it is gone.
            if (options.last_links) {
                link(last, "last");
            }
        }
        if (page > 1) {
            link(1, "first");
        }
        reply.headers.emplace_back("link", links);
        return reply;
    }

    // Returns matches in the order the repositories were added. The pointers lead into the
    // `repositories` vector, which may reallocate when one is added, so they are good only while
    // `mutex` stays held.
    template <typename Keep> std::vector<const Repository*> select(Keep keep) const {
        std::vector<const Repository*> out;
        for (const Repository& r : repositories) {
            if (keep(r)) {
                out.push_back(&r);
            }
        }
        return out;
    }

    Reply organisation_repos(const httplib::Request& req, const Account& org,
                             const std::optional<std::string>& viewer) const {
        // Each condition below rejects only for its own type value, so "all" and any unrecognised
        // value pass every repository the viewer may see.
        const std::string type = req.has_param("type") ? req.get_param_value("type") : "all";
        const auto mine = select([&](const Repository& r) {
            return same_name(r.owner, org.login) && visible(r, viewer) &&
                   (type != "public" || !r.flags.is_private) &&
                   (type != "private" || r.flags.is_private) && (type != "forks" || r.flags.fork) &&
                   (type != "sources" || !r.flags.fork);
        });
        // The address by id leads back through the "organizations" branch of api_route, which
        // finds the same account and lists it again, so following such links works.
        return page_of(req, mine,
                       options.organisation_links_by_id
                           ? "/organizations/" + std::to_string(org.id) + "/repos"
                           : "/orgs/" + org.login + "/repos");
    }

    Reply own_repos(const httplib::Request& req, const std::string& viewer) const {
        const bool typed = req.has_param("type");
        // `type` is a shorthand for the other two parameters, so combining it with either is
        // refused with 422.
        if (typed && (req.has_param("visibility") || req.has_param("affiliation"))) {
            return error(422, "Validation Failed");
        }
        std::string affiliation =
            req.has_param("affiliation") ? req.get_param_value("affiliation") : kAllAffiliations;
        std::string visibility =
            req.has_param("visibility") ? req.get_param_value("visibility") : "all";
        // Translates `type` into the two filters: "member" becomes organization_member with any
        // visibility, while "private" keeps all affiliations and restricts visibility. Other
        // values leave both filters wide open.
        if (typed) {
            const std::string type = req.get_param_value("type");
            affiliation = type == "owner"    ? "owner"
                          : type == "member" ? "organization_member"
                                             : kAllAffiliations;
            visibility = type == "public" || type == "private" ? type : "all";
        }
        // Only owner and organization_member select anything. "collaborator" is part of the
        // default list but has no data behind it, so asking for it alone gives an empty listing.
        const bool owned = lists(affiliation, "owner");
        const bool organisations = lists(affiliation, "organization_member");
        // No call to visible() is needed: whoever passes as owner or member may see the private
        // repositories too.
        const auto mine = select([&](const Repository& r) {
            return ((owned && same_name(r.owner, viewer)) ||
                    (organisations && member(r.owner, viewer))) &&
                   (visibility != "public" || !r.flags.is_private) &&
                   (visibility != "private" || r.flags.is_private);
        });
        return page_of(req, mine, "/user/repos");
    }

    Reply starred(const httplib::Request& req, const Account& user,
                  const std::optional<std::string>& viewer) const {
        std::vector<const Repository*> stars;
        // The outer loop runs over the stars, so the listing follows the order of starring, not
        // the order in which repositories were added.
        for (const std::string& full : user.starred) {
            for (const Repository& r : repositories) {
                if (same_name(r.full_name(), full) && visible(r, viewer)) {
                    stars.push_back(&r);
                }
            }
        }
        return page_of(req, stars, "/users/" + user.login + "/starred");
    }

    // What the real server answers for an authenticated, unlimited request.
    Reply route(const httplib::Request& req, const std::optional<std::string>& viewer) const {
        const std::string_view prefix = options.api_prefix;
        std::string_view path = req.path;
        // Other methods reach this point because install_routes accepts them too; they are
        // recorded and counted, then answered with 404.
        if (req.method != "GET" || !path.starts_with(prefix)) {
            return error(404, "Not Found");
        }
        path.remove_prefix(prefix.size());
        // Exists only when an API prefix is set. Without one, "/meta" falls through to api_route
        // and gives 404.
        if (!prefix.empty() && path == "/meta") {
            // As GitHub Enterprise Server answers it, in part.
            return {.body = Json{{"verifiable_password_authentication", true},
                                 {"installed_version", "3.14.2"}}
                                .dump()};
        }
        return api_route(req, path, viewer);
    }

    // The listings and accounts at `path`, the request's path under the API's prefix.
    Reply api_route(const httplib::Request& req, std::string_view path,
                    const std::optional<std::string>& viewer) const {
        Reply not_found = error(404, "Not Found");
        // Refuses the bare prefix, and also a path that merely begins with the same letters: with
        // the prefix "/api/v3", the path "/api/v3x" leaves "x", which has no slash.
        if (path.empty() || path.front() != '/') {
            return not_found;
        }
        // The leading slash is dropped first so that no empty part comes before the name:
        // "/orgs/acme/repos" gives "orgs", "acme" and "repos".
        const auto parts = split(path.substr(1), '/');
        const std::string first(parts[0]);
        const std::string name = parts.size() > 1 ? std::string(parts[1]) : "";
        const std::string rest = parts.size() > 2 ? std::string(parts[2]) : "";
        if (first == "user" && parts.size() <= 2) {
            if (!viewer) {
                return error(401, "Requires authentication");
            }
            if (parts.size() == 1) {
                // The viewer's login came from `tokens`, which set_token fills from existing
                // accounts, so at() finds it.
                return {.body = account_json(accounts.at(*viewer), "users").dump()};
            }
            return name == "repos" ? own_repos(req, *viewer) : not_found;
        }
        if (first == "organizations" && parts.size() == 3 && rest == "repos") {
            // Accounts are keyed by login, so finding one by id takes a scan. Ids of user accounts
            // are skipped and end in 404.
            for (const auto& [login, a] : accounts) {
                if (a.organisation && std::to_string(a.id) == name) {
                    return organisation_repos(req, a, viewer);
                }
            }
            return not_found;
        }
        if ((first != "users" && first != "orgs") || parts.size() > 3) {
            return not_found;
        }
        // A null listing means the account itself. "/users/NAME/" with a trailing slash has three
        // parts, the last one empty, so it counts as an unknown listing and gives 404.
        return account_route(req, viewer, first, name, parts.size() == 3 ? &rest : nullptr);
    }

    // /users/NAME and /orgs/NAME (`listing` null), and their listings.
    Reply account_route(const httplib::Request& req, const std::optional<std::string>& viewer,
                        const std::string& first, const std::string& name,
                        const std::string* listing) const {
        Reply not_found = error(404, "Not Found");
        const auto found = accounts.find(name);
        // /orgs answers only for organisations, whereas /users answers for both kinds of account.
        if (found == accounts.end() || (first == "orgs" && !found->second.organisation)) {
            return not_found;
        }
        const Account& a = found->second;
        if (listing == nullptr) {
            return {.body = account_json(a, first).dump()};
        }
        if (first == "orgs" && *listing == "repos") {
            return organisation_repos(req, a, viewer);
        }
        if (first == "users" && *listing == "repos") {
            // Private repositories are left out even when the viewer owns them; those are listed
            // through own_repos.
            const auto mine = select([&](const Repository& r) {
                return same_name(r.owner, a.login) && !r.flags.is_private;
            });
            return page_of(req, mine, "/users/" + a.login + "/repos");
        }
        if (first == "users" && *listing == "starred") {
            return starred(req, a, viewer);
        }
        return not_found;
    }

    // Builds the answer for one fault without changing any state; take_fault has already used it
    // up. answer() also calls this for a caller who is really over the limit, so both cases look
    // alike.
    Reply fault_reply(const httplib::Request& req, const GitHubFault& fault) const {
        // A status of 0 in the fault means the usual one for its kind.
        const auto status_or = [&](int usual) { return fault.status != 0 ? fault.status : usual; };
        switch (fault.kind) {
        case Kind::BadCredentials:
            return error(status_or(401), "Bad credentials");
        case Kind::NotFound:
            return error(status_or(404), "Not Found");
        case Kind::RateLimited: {
            Reply reply =
                error(status_or(403), "API rate limit exceeded for " + req.remote_addr + ".");
            // answer() keeps these two headers and adds the remaining rate headers around them.
            reply.headers = {
                {"x-ratelimit-remaining", "0"},
                {"x-ratelimit-reset",
                 std::to_string(fault.reset_epoch != 0 ? fault.reset_epoch : reset_epoch)}};
            return reply;
        }
        case Kind::SecondaryLimit: {
            Reply reply = error(status_or(429), "You have exceeded a secondary rate limit. Please "
                                                "wait a few minutes before you try again.");
            // A negative retry_after leaves the header out, while 0 is sent as "0".
            if (fault.retry_after >= 0) {
                reply.headers = {{"retry-after", std::to_string(fault.retry_after)}};
            }
            return reply;
        }
        case Kind::Redirect: {
            // The target carries path and query, so the redirected request asks for the same
            // thing. Without a redirect_base it points back at this server.
            const std::string to =
                (fault.redirect_base.empty() ? base() : fault.redirect_base) + req.target;
            const int status = status_or(301);
            return {.status = status,
                    .body = Json{{"message", status == 301 ? "Moved Permanently" : "Found"},
                                 {"url", to},
                                 {"documentation_url", kDocs}}
                                .dump(),
                    .headers = {{"Location", to}}};
        }
        case Kind::Garbage:
            // The type stays at the Reply default, so the HTML body is announced as JSON and a
            // client has to cope with a body that does not parse.
            return {.status = status_or(200),
                    .body = "<!DOCTYPE html><html><body>Unicorn! This page is taking too long to "
                            "load.</body></html>"};
        // Each empty page links to the one after it: no page gives page=2, and page=2 gives
        // page=3. While the fault lasts, a client that only follows "next" never reaches an end.
        case Kind::EmptyLinkingOn: {
            const int page = std::max(1, to_int(req.get_param_value("page")).value_or(1));
            const std::string query = query_without_page(req);
            return {.status = status_or(200),
                    .body = "[]",
                    .headers = {{"link", "<" + base() + req.path + "?" + query + "page=" +
                                             std::to_string(page + 1) + ">; rel=\"next\""}}};
        }
        case Kind::LinkToItself: // answered in answer(), which routes the request
            break;
        }
        return error(500, "unknown fault");
    }

    // Picks at most one fault and uses it up, which is why it must run under `mutex` and once per
    // request. The countdown of fail_next comes first, then the faults by page, then those by
    // path.
    std::optional<GitHubFault> take_fault(const httplib::Request& req) {
        const std::string& path = req.path;
        if (next_left > 0) {
            --next_left;
            return next_fault;
        }
        // Only a page number written in the query matches, so a fault for page 1 does not strike a
        // first request that leaves the parameter out.
        if (const auto page = to_int(req.get_param_value("page"))) {
            if (const auto it = page_faults.find(*page); it != page_faults.end()) {
                // Copied before the erase, which destroys the stored one.
                const GitHubFault fault = it->second;
                page_faults.erase(it);
                return fault;
            }
        }
        for (auto it = path_faults.begin(); it != path_faults.end(); ++it) {
            // The comparison uses the request's whole path, so a prefix given to fail_path must
            // include the API prefix.
            if (path.starts_with(it->prefix)) {
                const GitHubFault fault = it->fault;
                // With left at 2, the first match lowers it to 1 and the second to 0, which
                // removes the entry. An entry that starts at 0 skips the countdown and stays.
                if (it->left > 0 && --it->left == 0) {
                    path_faults.erase(it);
                }
                return fault;
            }
        }
        return std::nullopt;
    }

    // Under the lock: counts the request against its caller's limit and answers it.
    Reply answer(const httplib::Request& req) {
        const Caller who = caller(req.get_header_value("Authorization"));
        // An unknown token gets the anonymous limit and shares the count stored under "".
        const int limit = who.login ? options.token_limit : options.anonymous_limit;
        // Counted before anything is decided, so requests that end in a fault or a 401 use up the
        // limit as well.
        const int count = ++used[who.login.value_or("")];
        std::vector<std::pair<std::string, std::string>> rate = {
            {"x-ratelimit-limit", std::to_string(limit)},
            {"x-ratelimit-remaining", std::to_string(std::max(0, limit - count))},
            {"x-ratelimit-reset", std::to_string(reset_epoch)},
            {"x-ratelimit-used", std::to_string(std::min(count, limit))},
            {"x-ratelimit-resource", "core"},
        };
        Reply reply;
        // Faults are taken before the other checks, so a configured one strikes even a request
        // without a User-Agent, with bad credentials or over its limit.
        if (const auto fault = take_fault(req); fault && fault->kind == Kind::LinkToItself) {
            reply = route(req, who.login);
            // The real listing is served, but its links are replaced by one "next" that names the
            // very address requested, page included.
            std::erase_if(reply.headers, [](const auto& h) { return same_name(h.first, "link"); });
            reply.headers.emplace_back("link", "<" + base() + req.target + ">; rel=\"next\"");
        } else if (fault) {
            reply = fault_reply(req, *fault);
        } else if (!req.has_header("User-Agent")) {
            reply = {.status = 403,
                     .body = "Request forbidden by administrative rules. Please make sure your "
                             "request has a User-Agent header "
                             "(https://docs.github.com/en/rest/overview/"
                             "resources-in-the-rest-api#user-agent-required). Check "
                             "https://developer.github.com for other possible causes.\n",
                     .type = "text/plain; charset=utf-8"};
        } else if (who.presented && !who.login) {
            reply = error(401, "Bad credentials");
        } else if (count > limit) {
            reply = fault_reply(req, {.kind = Kind::RateLimited});
        } else {
            reply = route(req, who.login);
        }
        // A fault's own rate headers win over the usual ones.
        for (const auto& header : rate) {
            // For a rate limit fault, its own remaining and reset values are found here and kept,
            // while limit, used and resource are added.
            const auto own =
                std::find_if(reply.headers.begin(), reply.headers.end(),
                             [&](const auto& h) { return same_name(h.first, header.first); });
            if (own == reply.headers.end()) {
                reply.headers.push_back(header);
            }
        }
        return reply;
    }

    // Holds a request for a numbered page as hold_pages_until_in_flight says.
    void hold(const httplib::Request& req) {
        const std::size_t until = options.hold_pages_until_in_flight;
        const std::optional<int> page = to_int(req.get_param_value("page"));
        // Applies only to requests with a readable page parameter; a first request without one
        // passes straight through.
        if (until == 0 || !page) {
            return;
        }
        std::unique_lock lock(hold_mutex);
        // Once the batch has been let go, later requests are not held.
        if (hold_released) {
            return;
        }
        // Entered before the count is checked, so that the request completing the batch takes its
        // place in the leaving order too.
        held_pages.insert(*page);
        if (recorder.in_flight() >= until) {
            hold_released = true;
            hold_changed.notify_all();
        }
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // After 30 seconds the hold is given up, so a client that sends fewer parallel requests
        // than expected gets slow answers instead of none.
        if (!hold_changed.wait_until(lock, deadline, [&] { return hold_released; })) {
            hold_released = true;
        }
        // Requests leave the hold from the highest page down: with 2, 3 and 4 held, 4 goes first
        // and 2 last. This gives a client its pages out of order. The set cannot be empty here,
        // since this request's own page is still in it.
        hold_changed.wait(lock, [&] { return *held_pages.rbegin() == *page; });
        // Erases one element through an iterator. Erasing by value would also remove the entry of
        // another request waiting for the same page.
        held_pages.erase(held_pages.find(*page));
        // The largest page may have changed, so the others must wake and check again.
        hold_changed.notify_all();
    }

    // Records and answers under the lock, then waits and writes the response without it. The
    // answer is thus fixed on arrival: data or faults changed during the wait do not affect it.
    void handle(const httplib::Request& req, httplib::Response& res) {
        std::size_t index = 0;
        Reply reply;
        {
            // Recorded under the lock, so that requests are counted against the limits in the
            // order they arrived.
            std::lock_guard lock(mutex);
            index = recorder.arrive(recorded_request(req, true));
            reply = answer(req);
        }
        // Known now, so a client that has its reply finds the status recorded.
        recorder.set_status(index, reply.status);
        // Must come after the lock is released; waiting with `mutex` held would keep the other
        // requests from arriving, and the number in flight would not be reached.
        hold(req);
        // Slept outside the lock, so delayed requests overlap instead of queuing behind each
        // other.
        if (options.latency > 0ms) {
            std::this_thread::sleep_for(options.latency);
        }
        recorder.reply_ready();
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            res.set_header(name, value);
        }
        res.set_content(reply.body, reply.type);
    }

    // Needs `http` to be set, and runs before the server starts so that no request arrives without
    // a handler.
    void install_routes() {
        // Runs once the reply was written or writing it failed; a request refused before any
        // handler (a malformed one, say) is recorded there.
        http->routes().set_logger(
            [this](const httplib::Request& req, const httplib::Response& res) {
                recorder.finish(req, res);
            });
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            handle(req, res);
        };
        // One handler takes every path for these methods, so unexpected requests are recorded and
        // get a GitHub-style 404 in place of httplib's own.
        http->routes().Get(".*", handler);
        http->routes().Post(".*", handler);
        http->routes().Put(".*", handler);
        http->routes().Patch(".*", handler);
        http->routes().Delete(".*", handler);
    }
};

FakeGitHub::FakeGitHub(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// The handlers hold a pointer to the Impl, so the server is stopped before it is destroyed.
FakeGitHub::~FakeGitHub() {
    stop();
}

void FakeGitHub::start() {
    Impl& m = *impl_;
    // Also refuses a start after stop(), because `http` remains set.
    if (m.http) {
        throw std::logic_error("FakeGitHub::start() called twice");
    }
    // Constructed first because both the routes and base() go through it; handlers read it without
    // a lock, so it must not change once requests come in.
    m.http.emplace("fake github",
                   HttpTestServerOptions{.tls = m.options.tls,
                                         .cert_file = m.options.cert_file,
                                         .key_file = m.options.key_file,
                                         .bind_address = m.options.bind_address,
                                         .worker_threads = m.options.worker_threads});
    m.install_routes();
    m.http->start();
}

// Does nothing before start(), which lets the destructor call it in any state.
void FakeGitHub::stop() {
    if (impl_->http) {
        impl_->http->stop();
    }
}

// 0 until start() has been called.
int FakeGitHub::port() const {
    return impl_->http ? impl_->http->port() : 0;
}

std::string FakeGitHub::base_url() const {
    return impl_->base();
}

std::string FakeGitHub::api_url() const {
    return impl_->api();
}

// Gives the same text the server sends for that status and message, for comparison with a received
// body.
std::string FakeGitHub::error_body(int status, const std::string& message) const {
    return impl_->error_body(status, message);
}

void FakeGitHub::add_user(const std::string& name) {
    impl_->add_account(name, false, {});
}

// Members are stored as plain names and need no account of their own at this point.
void FakeGitHub::add_organisation(const std::string& name,
                                  const std::vector<std::string>& members) {
    impl_->add_account(name, true, members);
}

void FakeGitHub::add_repository(const std::string& owner, const std::string& name,
                                GitHubRepositoryFlags flags) {
    std::lock_guard lock(impl_->mutex);
    // Takes the login as the account spells it, whatever case the caller used. An unknown owner
    // throws here, before anything is added.
    const std::string login = impl_->account(owner).login;
    // Ids start at 1 and follow the order of adding, as repositories are not removed.
    impl_->repositories.push_back({.id = static_cast<std::int64_t>(impl_->repositories.size() + 1),
                                   .owner = login,
                                   .name = name,
                                   .flags = std::move(flags)});
}

void FakeGitHub::star(const std::string& user, const std::string& full_name) {
    std::lock_guard lock(impl_->mutex);
    impl_->account(user).starred.push_back(full_name);
}

void FakeGitHub::set_token(const std::string& token, const std::string& user) {
    std::lock_guard lock(impl_->mutex);
    // The right side is evaluated first, so an unknown user throws before an entry for the token
    // is made. Setting a known token again moves it to the new user.
    impl_->tokens[token] = impl_->account(user).login;
}

// Replaces an earlier call instead of adding to it; a count of 0 cancels what was left.
void FakeGitHub::fail_next(std::size_t count, GitHubFault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->next_left = count;
    impl_->next_fault = std::move(fault);
}

// A count of 0 keeps the fault until clear_faults().
void FakeGitHub::fail_path(const std::string& prefix, GitHubFault fault, std::size_t count) {
    std::lock_guard lock(impl_->mutex);
    impl_->path_faults.push_back({.prefix = prefix, .fault = std::move(fault), .left = count});
}

// A second fault for the same page replaces the first if that one has not struck yet.
void FakeGitHub::fail_page(int page, GitHubFault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->page_faults.insert_or_assign(page, std::move(fault));
}

// `next_fault` keeps its old value, which is not read while `next_left` is 0. The request counts
// stay as they are, so a used-up rate limit remains used up.
void FakeGitHub::clear_faults() {
    std::lock_guard lock(impl_->mutex);
    impl_->next_left = 0;
    impl_->path_faults.clear();
    impl_->page_faults.clear();
}

std::vector<RecordedRequest> FakeGitHub::requests() const {
    return impl_->recorder.requests();
}

std::size_t FakeGitHub::request_count() const {
    return impl_->recorder.count();
}

} // namespace testsupport

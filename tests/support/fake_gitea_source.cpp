// SPDX-License-Identifier: MIT
#include "tests/support/fake_gitea_source.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace testsupport {
namespace {

using Json = nlohmann::ordered_json;
using Kind = ForgeFault::Kind;

constexpr std::string_view kJsonType = "application/json;charset=utf-8";
// Serves as both created_at and updated_at, so these fields do not vary between runs.
constexpr std::string_view kCreated = "2024-01-01T00:00:00Z";

// Compact, one line feed at the end: as Gitea's encoder writes JSON.
std::string to_body(const Json& value) {
    // The replace handler writes U+FFFD for invalid UTF-8, for instance in a description; the
    // default handler would throw from dump() in the middle of a request.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Users and organisations share this type and one map, which is what makes a name taken by one
// unavailable to the other.
struct Owner {
    std::int64_t id = 0;
    std::string login;
    // Decides whether /orgs/ finds the owner and whether set_token() refuses it.
    bool organisation = false;
    GiteaOwnerVisibility visibility = GiteaOwnerVisibility::Public;
    // Ignores case, so a member given as "Ann" matches a viewer whose login is "ann".
    std::set<std::string, CaseInsensitiveLess> members;
    // Indices stay right because `repositories` only grows at its end; pointers kept here would
    // dangle once the vector reallocates.
    std::vector<std::size_t> starred = {}; // repository indices, in the order starred
};

struct Repository {
    std::int64_t id = 0;
    // Serves as the key for owners.at(), which cannot miss: add_repository() copies it from an
    // existing owner, and owners are not erased.
    std::string owner; // login as added
    std::string name;
    GiteaRepositorySettings settings;

    [[nodiscard]] std::string full_name() const { return owner + "/" + name; }
};

// Who a request's Authorization header says it is.
struct Caller {
    // Tells an unknown token (presented, no login), which answer() refuses with 401, from a
    // request without usable credentials, which goes on as anonymous.
    bool presented = false;
    std::optional<std::string> login = std::nullopt; // set when the token is known
};

} // namespace

// Holds the state and produces the replies. The server's threads enter through answer(), tests
// through the methods of the outer class, and the two meet at `mutex`.
struct FakeGiteaSource::Impl {
    // Members are initialised in the order they are declared, so `options` is ready when `server`
    // is built. The server's settings must come from the member, as `o` has been moved from by
    // then.
    explicit Impl(Options o)
        : options(std::move(o)),
          server("fake gitea source",
                 HttpTestServerOptions{.tls = options.tls,
                                       .cert_file = options.cert_file,
                                       .key_file = options.key_file,
                                       .bind_address = options.bind_address,
                                       .worker_threads = options.worker_threads},
                 [this](const httplib::Request& req) {
                     // Held until the reply is complete, so answers are made one at a time
                     // whatever worker_threads says. It also keeps the references and pointers
                     // that the route methods pass around valid.
                     const std::scoped_lock lock(mutex);
                     return answer(req);
                 }) {}

    // Being const, it can be read without the mutex, as version() does when a test calls it.
    const Options options;

    // Guards what follows.
    mutable std::mutex mutex;
    // The order ignores case: after "Acme", adding "acme" throws, and /orgs/ACME/repos finds the
    // organisation.
    std::map<std::string, Owner, CaseInsensitiveLess> owners;
    std::vector<Repository> repositories;
    // Tokens match exactly, case included. The login is stored in the spelling the user was added
    // with.
    std::map<std::string, std::string> tokens; // token -> login
    ForgeFaults faults;

    // Declared last: stopped and destroyed first, before what its handlers read.
    ForgeServer server;

    [[nodiscard]] std::string base() const { return server.base_url(); }
    // Base for html_url, clone_url and the host in ssh_url. The API's own links use base(), so
    // that they lead back to this server even when web_url names another host.
    [[nodiscard]] std::string web() const {
        return options.web_url.empty() ? base() : options.web_url;
    }
    [[nodiscard]] std::string version() const {
        if (!options.version.empty()) {
            return options.version;
        }
        return options.flavour == GiteaSourceFlavour::Forgejo ? "11.0.3+gitea-1.22.0" : "1.22.3";
    }

    std::string error_body(const std::string& message) const {
        return to_body(Json{{"message", message}, {"url", base() + "/api/swagger"}});
    }

    // As the destination fake answers a missing owner; a client reads only the status.
    std::string not_found_body() const {
        return to_body(Json{{"errors", nullptr},
                            {"message", "The target couldn't be found."},
                            {"url", base() + "/api/swagger"}});
    }

    // Takes text that is already serialised, so fault_reply() can send a body that is not JSON
    // under the JSON content type.
    static ForgeReply json_reply(int status, std::string body) {
        return {.status = status, .body = std::move(body), .type = std::string(kJsonType)};
    }

    // The caller must hold `mutex`. The reference stays valid when more owners are added, since
    // std::map does not move its elements.
    Owner& existing_owner(const std::string& login) {
        const auto it = owners.find(login);
        if (it == owners.end()) {
            throw std::invalid_argument("fake gitea source: no owner " + login);
        }
        return it->second;
    }

    // Locks by itself, unlike existing_owner(). Calling it with `mutex` already held would lock a
    // non-recursive mutex twice.
    void add_owner(const std::string& login, bool organisation,
                   const GiteaOwnerSettings& settings) {
        const std::scoped_lock lock(mutex);
        if (owners.contains(login)) {
            throw std::invalid_argument("fake gitea source: name " + login + " taken");
        }
        // The size is read before the insertion, so ids run 1, 2, 3 across users and organisations
        // together. They stay unique because owners are not removed.
        owners.emplace(login, Owner{.id = static_cast<std::int64_t>(owners.size() + 1),
                                    .login = login,
                                    .organisation = organisation,
                                    .visibility = settings.visibility,
                                    .members = {settings.members.begin(), settings.members.end()}});
    }

    // --- who sees what ---

    // The owner itself, or a member of the organisation.
    static bool belongs(const Owner& owner, const std::optional<std::string>& viewer) {
        // The viewer is tested first, as reading an empty optional is undefined; an anonymous
        // caller therefore belongs to no owner.
        return viewer &&
               (same_text_ignoring_case(owner.login, *viewer) || owner.members.contains(*viewer));
    }

    // Without a default label, compilers can warn when a visibility is added but not handled.
    // Private leaves the switch and is settled by belongs().
    static bool sees_owner(const Owner& owner, const std::optional<std::string>& viewer) {
        switch (owner.visibility) {
        case GiteaOwnerVisibility::Public:
            return true;
        case GiteaOwnerVisibility::Limited:
            return viewer.has_value();
        case GiteaOwnerVisibility::Private:
            break;
        }
        return belongs(owner, viewer);
    }

    // Both gates must open: a repository that is not private stays hidden when its owner is, and a
    // private one stays hidden from outsiders even under a public owner.
    bool sees(const Repository& r, const std::optional<std::string>& viewer) const {
        const Owner& owner = owners.at(r.owner);
        return sees_owner(owner, viewer) && (!r.settings.is_private || belongs(owner, viewer));
    }

    // `token T` (that case) or `Bearer T` (any case); Gitea reads another header as no
    // credentials, which the listings do not need.
    Caller caller(const httplib::Request& req) const {
        const std::string authorization = req.get_header_value("Authorization");
        const std::size_t space = authorization.find(' ');
        // Skips repeated spaces: in "token  abc" `space` is 5 and `from` is 7, which leaves "abc".
        // Without any space both searches give npos, so they must be tested before substr().
        const std::size_t from = authorization.find_first_not_of(' ', space);
        if (space == std::string::npos || from == std::string::npos) {
            return {};
        }
        const std::string scheme = authorization.substr(0, space);
        if (scheme != "token" && !same_text_ignoring_case(scheme, "bearer")) {
            return {};
        }
        // An unknown token still counts as presented, whereas a scheme such as Basic has already
        // returned above as anonymous.
        const auto it = tokens.find(authorization.substr(from));
        return {.presented = true,
                .login = it == tokens.end() ? std::nullopt : std::optional(it->second)};
    }

    // --- JSON ---

    Json repository_json(const Repository& r) const {
        const Owner& owner = owners.at(r.owner);
        const std::string full = r.full_name();
        const std::string w = web();
        // Cuts the bare host out of the web base for ssh_url. With scheme http and host:3000,
        // `from` is 7 and the colon is at 11, so the four characters "host" remain. When no colon
        // or slash follows, the count is huge and substr() stops at the end.
        const std::size_t from = w.find("://") == std::string::npos ? 0 : w.find("://") + 3;
        const std::string host = w.substr(from, w.find_first_of(":/", from) - from);
        return Json{
            {"id", r.id},
            {"owner",
             {{"id", owner.id},
              {"login", owner.login},
              {"login_name", ""},
              {"full_name", ""},
              {"username", owner.login}}},
            {"name", r.name},
            {"full_name", full},
            {"description", r.settings.description},
            {"empty", r.settings.empty},
            {"private", r.settings.is_private},
            {"fork", r.settings.fork},
            {"template", false},
            {"parent", nullptr},
            {"mirror", r.settings.mirror},
            {"size", r.settings.empty ? 0 : 24},
            {"html_url", w + "/" + full},
            {"url", base() + "/api/v1/repos/" + full},
            {"ssh_url", "git@" + host + ":" + full + ".git"},
            {"clone_url", w + "/" + full + ".git"},
            {"original_url", r.settings.mirror ? r.settings.original_url : std::string()},
            {"website", ""},
            {"default_branch", "main"},
            {"archived", r.settings.archived},
            {"created_at", kCreated},
            {"updated_at", kCreated},
            {"internal",
             !r.settings.is_private && owner.visibility != GiteaOwnerVisibility::Public},
            {"mirror_interval", r.settings.mirror ? "8h0m0s" : ""},
        };
    }

    // --- pages ---

    // One page of `items` with Gitea's X-Total-Count and Link (services/context/api.go's
    // SetLinkHeader over modules/paginator: a page past the end links as the last one does).
    ForgeReply page_of(const httplib::Request& req,
                       const std::vector<const Repository*>& items) const {
        const auto query = query_of(req.target);
        const auto asked_limit = whole_number(query_value(query, "limit").value_or(""));
        // With the default options limit=10 gives 10, limit=500 gives 50, and a limit that is
        // absent, zero or negative gives 30.
        const std::int64_t size =
            !asked_limit || *asked_limit <= 0
                ? options.default_paging_num
                : std::min<std::int64_t>(*asked_limit, options.max_response_items);
        const auto asked_page = whole_number(query_value(query, "page").value_or(""));
        const std::int64_t page = !asked_page || *asked_page < 1 ? 1 : *asked_page;
        const auto total = static_cast<std::int64_t>(items.size());

        Json body = Json::array();
        // With 65 items of 30 a page, page 2 covers indices 30 to 59 and page 3 covers 60 to 64.
        // Page 5 would start at 120, so the loop does not run and the body is an empty array.
        for (std::int64_t i = (page - 1) * size; i < std::min(total, page * size); ++i) {
            body.push_back(repository_json(*items[static_cast<std::size_t>(i)]));
        }
        ForgeReply reply = json_reply(200, to_body(body));

        // Rounds up: 65 items at 30 a page give (65 + 29) / 30 = 3. An empty listing counts as one
        // page, which keeps `current` at 1 and leaves the reply without links.
        const std::int64_t pages = total == 0 ? 1 : (total + size - 1) / size;
        // Only the links use the clamped page. Asking for page 5 of 3 makes `current` 3, hence
        // links to page 1 as first and page 2 as prev beside an empty body.
        const std::int64_t current = std::min(page, pages);
        const bool has_next = total > current * size;
        const bool is_last = total == 0 || (total > (current - 1) * size && !has_next);
        std::string links;
        // Passes the request's own query along with the new page number, so that a limit the
        // client chose carries over to the linked page.
        const auto link = [&](std::int64_t to, const char* rel) {
            links += (links.empty() ? "<" : ",<") + base() + std::string(raw_path_of(req.target)) +
                     "?" + sorted_query(query, {{"page", std::to_string(to)}}) + ">; rel=\"" + rel +
                     "\"";
        };
        // The order of these four tests is the order in the header: page 2 of 3 yields next 3,
        // last 3, first 1, prev 1.
        if (has_next) {
            link(current + 1, "next");
        }
        if (!is_last) {
            link(pages, "last");
        }
        if (current != 1) {
            link(1, "first");
        }
        if (current > 1) {
            link(current - 1, "prev");
        }
        if (!links.empty()) {
            reply.set_header("Link", links);
        }
        reply.set_header("X-Total-Count", std::to_string(total));
        // Names Link only when the reply has one, so it must be set after the links are known.
        reply.set_header("Access-Control-Expose-Headers",
                         links.empty() ? "X-Total-Count" : "Link, X-Total-Count");
        return reply;
    }

    // --- routes ---

    ForgeReply owner_listing(const httplib::Request& req, const std::string& kind,
                             const std::string& name, const std::string& listing,
                             const std::optional<std::string>& viewer) const {
        const auto found = owners.find(name);
        const bool routed = (kind == "orgs" && listing == "repos") ||
                            (kind == "users" && (listing == "repos" || listing == "starred"));
        // The end() test must precede the uses of found->second. An owner hidden from the viewer
        // gets the same 404 as an unknown one, so the reply does not reveal that it exists.
        if (!routed || found == owners.end() || (kind == "orgs" && !found->second.organisation) ||
            !sees_owner(found->second, viewer)) {
            return json_reply(404, not_found_body());
        }
        const Owner& owner = found->second;
        std::vector<const Repository*> items;
        if (listing == "starred") {
            for (const std::size_t starred : owner.starred) {
                // Filtering comes before paging, so X-Total-Count and the page count cover only
                // what this viewer may see. A starred repository can belong to anyone, so each one
                // is checked against its own owner.
                if (sees(repositories[starred], viewer)) {
                    items.push_back(&repositories[starred]);
                }
            }
        } else {
            // Walks the list in order of addition, which is also ascending id. The pointers
            // collected here are used only while the lock is held.
            for (const Repository& r : repositories) {
                if (same_text_ignoring_case(r.owner, owner.login) && sees(r, viewer)) {
                    items.push_back(&r);
                }
            }
        }
        return page_of(req, items);
    }

    // Expects answer() to have refused unknown tokens already: an empty `viewer` here means an
    // anonymous caller.
    ForgeReply route(const httplib::Request& req, const std::optional<std::string>& viewer) const {
        const auto parts = path_segments_of(req.target);
        // The size test guards the indexing that follows; any method but GET gets the same 404 as
        // an unknown path.
        if (req.method != "GET" || parts.size() < 3 || parts[0] != "api" || parts[1] != "v1") {
            return json_reply(404, not_found_body());
        }
        if (parts.size() == 3 && parts[2] == "version") {
            return json_reply(200, to_body(Json{{"version", version()}}));
        }
        if (parts.size() == 4 && parts[2] == "settings" && parts[3] == "api") {
            return json_reply(200, to_body(Json{{"max_response_items", options.max_response_items},
                                                {"default_paging_num", options.default_paging_num},
                                                {"default_git_trees_per_page", 1000},
                                                {"default_max_blob_size", 10485760}}));
        }
        // For /api/v1/orgs/acme/repos these are "orgs", "acme" and "repos"; owner_listing()
        // rejects combinations it does not serve.
        if (parts.size() == 5) {
            return owner_listing(req, parts[2], parts[3], parts[4], viewer);
        }
        return json_reply(404, not_found_body());
    }

    ForgeReply fault_reply(const httplib::Request& req, const ForgeFault& fault) const {
        // A status of 0 in the fault means not set, so each kind falls back to its usual one.
        const auto status_or = [&](int usual) { return fault.status != 0 ? fault.status : usual; };
        switch (fault.kind) {
        case Kind::Unauthorized:
            return json_reply(status_or(401), error_body("user does not exist [uid: 0, name: ]"));
        case Kind::NotFound:
            return json_reply(status_or(404), not_found_body());
        case Kind::ServerError:
            return json_reply(status_or(500), error_body("Internal Server Error"));
        case Kind::RateLimited: {
            // Gitea limits no API requests itself; the proxy in front of it (Codeberg's) does.
            ForgeReply reply{.status = status_or(429),
                             .body = "Too Many Requests\n",
                             .type = "text/plain; charset=utf-8"};
            // A negative value leaves the header out, while 0 is sent as "0".
            if (fault.retry_after >= 0) {
                reply.set_header("Retry-After", std::to_string(fault.retry_after));
            }
            return reply;
        }
        case Kind::Redirect: {
            const int status = status_or(301);
            // The target includes the query, so a client that follows the redirect asks for the
            // same page at the new base.
            const std::string to =
                (fault.redirect_base.empty() ? base() : fault.redirect_base) + req.target;
            return {.status = status,
                    .body = "<a href=\"" + to + "\">" +
                            (status == 301 ? "Moved Permanently" : "Found") + "</a>.\n\n",
                    .type = "text/html; charset=utf-8",
                    .headers = {{"Location", to}}};
        }
        // Keeps the JSON content type and status 200 by default, so a client notices only when it
        // parses the body.
        case Kind::Garbage:
            return json_reply(status_or(200),
                              "<!DOCTYPE html><html><body>502 Bad Gateway</body></html>\n");
        // The default body is valid JSON, but an object where the listings send an array.
        case Kind::WrongShape:
            return json_reply(status_or(200),
                              fault.body.empty() ? std::string("{\"data\":[]}\n") : fault.body);
        // The next link always points one page further: page=4 links to 5, and a missing page to
        // 2. A client that relies on Link alone never reaches an end; it has to stop at the empty
        // page.
        case Kind::EmptyLinkingOn: {
            const auto query = query_of(req.target);
            const auto asked = whole_number(query_value(query, "page").value_or("1"));
            const std::int64_t page = std::max<std::int64_t>(1, asked.value_or(1));
            ForgeReply reply = json_reply(status_or(200), "[]\n");
            reply.set_header("Link", "<" + base() + std::string(raw_path_of(req.target)) + "?" +
                                         sorted_query(query, {{"page", std::to_string(page + 1)}}) +
                                         ">; rel=\"next\"");
            return reply;
        }
        case Kind::LinkToItself: // answered in answer(), which routes the request
            break;
        }
        return json_reply(500, error_body("unknown fault"));
    }

    // Under the lock: the scripted fault, the credentials, then the route.
    ForgeReply answer(const httplib::Request& req) {
        const auto page = whole_number(req.get_param_value("page"));
        // The path is matched without its query; the page number is handed over separately for
        // faults set by fail_page().
        const auto fault = faults.take(
            raw_path_of(req.target), page ? std::optional(static_cast<int>(*page)) : std::nullopt);
        // Comes before the credentials, so a scripted fault answers even a request whose token is
        // unknown.
        if (fault && fault->kind != Kind::LinkToItself) {
            return fault_reply(req, *fault);
        }
        const Caller who = caller(req);
        // Applies to every path, /version included, although a request without a token may read
        // that one.
        if (who.presented && !who.login) {
            return json_reply(401, error_body("user does not exist [uid: 0, name: ]"));
        }
        ForgeReply reply = route(req, who.login);
        // Only LinkToItself gets this far. The reply is the real one except that its next link
        // names the request's own target, so a client that follows it blindly asks for the same
        // page again. A 401 above returns without the link.
        if (fault) {
            reply.set_header("Link", "<" + base() + req.target + ">; rel=\"next\"");
        }
        return reply;
    }
};

FakeGiteaSource::FakeGiteaSource(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defined here, where Impl is complete, as unique_ptr needs that to delete it. A test may have
// called stop() before, in which case the server is told to stop a second time.
FakeGiteaSource::~FakeGiteaSource() {
    stop();
}

void FakeGiteaSource::start() {
    impl_->server.start();
}

// Must not hold `mutex`: stopping waits for the server's threads, and one in the middle of a
// request may itself be waiting for that mutex.
void FakeGiteaSource::stop() {
    impl_->server.stop();
}

int FakeGiteaSource::port() const {
    return impl_->server.port();
}

std::string FakeGiteaSource::base_url() const {
    return impl_->base();
}

std::string FakeGiteaSource::api_url() const {
    return impl_->base() + "/api/v1";
}

std::string FakeGiteaSource::version() const {
    return impl_->version();
}

// Takes no lock, as the body depends only on the message and the server's base URL.
std::string FakeGiteaSource::error_body(const std::string& message) const {
    return impl_->error_body(message);
}

std::string FakeGiteaSource::not_found_body() const {
    return impl_->not_found_body();
}

void FakeGiteaSource::add_user(const std::string& name, const GiteaOwnerSettings& settings) {
    impl_->add_owner(name, false, settings);
}

void FakeGiteaSource::add_organisation(const std::string& name,
                                       const GiteaOwnerSettings& settings) {
    impl_->add_owner(name, true, settings);
}

void FakeGiteaSource::add_repository(const std::string& owner, const std::string& name,
                                     GiteaRepositorySettings settings) {
    const std::scoped_lock lock(impl_->mutex);
    Impl& m = *impl_;
    // Takes the login as it was added, so "ACME" passed here still gives full names that start
    // with "Acme".
    const std::string login = m.existing_owner(owner).login;
    const Repository added{.id = static_cast<std::int64_t>(m.repositories.size() + 1),
                           .owner = login,
                           .name = name,
                           .settings = std::move(settings)};
    // Full names are compared ignoring case, and the throw comes before push_back(), so a refused
    // call leaves the list as it was.
    for (const Repository& r : m.repositories) {
        if (same_text_ignoring_case(r.full_name(), added.full_name())) {
            throw std::invalid_argument("fake gitea source: repository " + r.full_name() +
                                        " taken");
        }
    }
    m.repositories.push_back(added);
}

// The repository is looked up before the user, so when neither exists the error names the
// repository.
void FakeGiteaSource::star(const std::string& user, const std::string& full_name) {
    const std::scoped_lock lock(impl_->mutex);
    Impl& m = *impl_;
    for (std::size_t i = 0; i < m.repositories.size(); ++i) {
        if (same_text_ignoring_case(m.repositories[i].full_name(), full_name)) {
            m.existing_owner(user).starred.push_back(i);
            return;
        }
    }
    throw std::invalid_argument("fake gitea source: no repository " + full_name);
}

void FakeGiteaSource::set_token(const std::string& token, const std::string& user) {
    const std::scoped_lock lock(impl_->mutex);
    const Owner& owner = impl_->existing_owner(user);
    // Tokens act for users only, so a viewer's login is never that of an organisation;
    // organisations are reached through their members.
    if (owner.organisation) {
        throw std::invalid_argument("fake gitea source: " + user + " is an organisation");
    }
    // Setting a known token again moves it to the new user, and one user may have several tokens.
    impl_->tokens[token] = owner.login;
}

// Faults share the mutex with answer(), so a change takes effect between two requests and not in
// the middle of one.
void FakeGiteaSource::fail_next(std::size_t count, GiteaSourceFault fault) {
    const std::scoped_lock lock(impl_->mutex);
    impl_->faults.fail_next(count, std::move(fault));
}

void FakeGiteaSource::fail_path(const std::string& prefix, GiteaSourceFault fault,
                                std::size_t count) {
    const std::scoped_lock lock(impl_->mutex);
    impl_->faults.fail_path(prefix, std::move(fault), count);
}

void FakeGiteaSource::fail_page(int page, GiteaSourceFault fault) {
    const std::scoped_lock lock(impl_->mutex);
    impl_->faults.fail_page(page, std::move(fault));
}

// Drops the scripted faults only; owners, repositories, stars and tokens stay.
void FakeGiteaSource::clear_faults() {
    const std::scoped_lock lock(impl_->mutex);
    impl_->faults.clear();
}

// The recorder belongs to the server, not to the state under `mutex`, so these three accessors do
// not take that lock.
std::vector<RecordedRequest> FakeGiteaSource::requests() const {
    return impl_->server.recorder().requests();
}

std::size_t FakeGiteaSource::request_count() const {
    return impl_->server.recorder().count();
}

// The reference points into the server this object owns, so it must not be used after the object
// is destroyed.
const RequestRecorder& FakeGiteaSource::recorder() const {
    return impl_->server.recorder();
}

} // namespace testsupport

// SPDX-License-Identifier: MIT
#include "tests/support/fake_gitlab.hpp"

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace testsupport {
namespace {

using Json = nlohmann::ordered_json;
using Kind = ForgeFault::Kind;

// Applies when per_page is missing, is not a whole number or is below 1, so per_page=0 gives 20.
constexpr int kDefaultPerPage = 20;
// A larger request is cut down to this instead of refused: per_page=500 gives pages of 100, and
// the page links then carry 100 too.
constexpr int kMaxPerPage = 100;
// 2024-01-01T00:00:00Z: projects are made a minute apart from then, in the order added.
constexpr std::int64_t kFirstCreated = 1'704'067'200;
// Sent with a 405 by listing() when keyset pages are asked of a route that does not offer them, or
// in an order other than by id.
const std::string kKeysetRefused =
    "Keyset pagination is not yet available for this type of request";

std::string json_body(const Json& value) {
    return value.dump();
}

ForgeReply message_reply(int status, const std::string& message) {
    return {.status = status, .body = json_body(Json{{"message", message}})};
}

// Grape's own refusals (parameters, pagination) say `error`, not `message`.
ForgeReply error_reply(int status, const std::string& error) {
    return {.status = status, .body = json_body(Json{{"error", error}})};
}

const char* visibility_name(GitLabVisibility visibility) {
    switch (visibility) {
    case GitLabVisibility::Private:
        return "private";
    case GitLabVisibility::Internal:
        return "internal";
    case GitLabVisibility::Public:
        break;
    }
    return "public";
}

// The time follows from the id alone, so it is the same on every run: project 1001 lies 60060
// seconds after the start and reads 2024-01-01T16:41:00.000Z.
std::string created_at(std::int64_t id) {
    const auto when = static_cast<std::time_t>(kFirstCreated + 60 * id);
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    // strftime needs room for its closing NUL and returns the length without it, so the 32 bytes
    // shrink to the 24 characters written.
    std::string text(32, '\0');
    text.resize(std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S.000Z", &utc));
    return text;
}

// Decides whether a path segment is looked up as an id or as a name. Empty text is not a number;
// without that test all_of would accept it.
bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct User {
    std::int64_t id = 0;
    std::string username;
    // Indices stay valid because projects are only ever appended, never removed or reordered.
    std::vector<std::size_t> starred = {}; // project indices, in the order starred
};

struct Group {
    std::int64_t id = 0;
    std::string full_path;
    // Empty for a top-level group. A parent has to exist before its child is added, so it has the
    // smaller index and every walk up the chain ends.
    std::optional<std::size_t> parent; // group index
    GitLabVisibility visibility = GitLabVisibility::Public;
    // Usernames rather than indices, compared without regard to case. add_group does not check
    // them against the known users.
    std::set<std::string, CaseInsensitiveLess> members;

    // For "acme/tools" this is "tools". Without a slash rfind gives npos, and npos + 1 wraps to 0,
    // so a top-level group yields its whole path.
    [[nodiscard]] std::string path() const { return full_path.substr(full_path.rfind('/') + 1); }
};

struct Project {
    std::int64_t id = 0;
    std::string path;
    // Its namespace: a group's index, or else a user's.
    std::optional<std::size_t> group;
    // Means something only while group is empty. It stays 0 for a group's project, and 0 is also
    // the index of the first user, so test group first.
    std::size_t user = 0;
    // Spelled as the group or user itself is, whatever case add_project was called with.
    std::string namespace_path;
    GitLabProjectSettings settings;
    std::vector<std::size_t> shared_with = {}; // group indices

    [[nodiscard]] std::string full_path() const { return namespace_path + "/" + path; }
};

// Who a request's credentials say it is.
struct Caller {
    // Tells a request without credentials, which may still read public projects, from one with an
    // unknown token, which answer() turns away with a 401.
    bool presented = false;
    std::optional<std::size_t> user = std::nullopt; // set when the token is known
};

// How a listing is asked to be ordered and paged.
struct Paging {
    // The whole query is kept, not only the paging part, so that page links can repeat filters
    // such as archived.
    std::vector<QueryParameter> query;
    std::string order_by = "created_at";
    bool ascending = false;
    int per_page = kDefaultPerPage;
};

} // namespace

// Holds the whole state of the fake and answers its requests. The server's handler takes the lock
// and calls answer(), which consults the scripted faults, then the credentials, then route(). The
// route picks the projects the caller may see, and listing() sorts them and cuts out a keyset or
// offset page. The public methods of FakeGitLab change the same state under the same lock.
struct FakeGitLab::Impl {
    // The server's settings are read from the options member, not from o, which has been moved
    // from by then. That works because options is declared, and so initialised, before server.
    explicit Impl(Options o)
        : options(std::move(o)),
          server("fake gitlab",
                 HttpTestServerOptions{.tls = options.tls,
                                       .cert_file = options.cert_file,
                                       .key_file = options.key_file,
                                       .bind_address = options.bind_address,
                                       .worker_threads = options.worker_threads},
                 [this](const httplib::Request& req) {
                     // Held for the whole answer, so requests are answered one at a time however
                     // many worker threads there are, and none sees a half-made change. The const
                     // methods below rely on it and must not lock again, as std::mutex is not
                     // recursive.
                     const std::scoped_lock lock(mutex);
                     return answer(req);
                 }) {}

    // Never changes after construction, so it may be read without the lock.
    const Options options;

    // Guards what follows.
    mutable std::mutex mutex;
    // These three vectors refer to one another by index, so entries may be appended but not erased
    // or moved about.
    std::vector<User> users;
    std::vector<Group> groups;
    std::vector<Project> projects;
    std::map<std::string, std::size_t> tokens; // token -> user index
    ForgeFaults faults;

    // Declared last: stopped and destroyed first, before what its handlers read.
    ForgeServer server;

    [[nodiscard]] std::string base() const { return server.base_url(); }
    // Used for the addresses inside project JSON. Page links use base() instead, so that a client
    // following them comes back to this server even when web_url names another host.
    [[nodiscard]] std::string web() const {
        return options.web_url.empty() ? base() : options.web_url;
    }

    // --- lookups, under the lock ---

    std::optional<std::size_t> group_named(std::string_view id_or_path) const {
        for (std::size_t i = 0; i < groups.size(); ++i) {
            // Digits are compared with ids only, and as text: "101" finds the group with id 101,
            // while "0101" finds nothing. Anything else has to be the full path, in any case.
            if (all_digits(id_or_path) ? std::to_string(groups[i].id) == id_or_path
                                       : same_text_ignoring_case(groups[i].full_path, id_or_path)) {
                return i;
            }
        }
        return std::nullopt;
    }

    std::optional<std::size_t> user_named(std::string_view id_or_name) const {
        for (std::size_t i = 0; i < users.size(); ++i) {
            // The same split as for groups: all digits means an id, anything else a username in
            // any case.
            if (all_digits(id_or_name) ? std::to_string(users[i].id) == id_or_name
                                       : same_text_ignoring_case(users[i].username, id_or_name)) {
                return i;
            }
        }
        return std::nullopt;
    }

    std::optional<std::size_t> project_named(std::string_view full_path) const {
        for (std::size_t i = 0; i < projects.size(); ++i) {
            // Knows full paths only, such as "acme/tools/cli"; a project's id is not accepted
            // here.
            if (same_text_ignoring_case(projects[i].full_path(), full_path)) {
                return i;
            }
        }
        return std::nullopt;
    }

    // For setup calls, where a wrong name is a mistake in the test and throws. Digits are refused
    // even if they match an id, because setup names groups by path.
    std::size_t existing_group(const std::string& path) const {
        const auto found = group_named(path);
        if (!found || all_digits(path)) {
            throw std::invalid_argument("fake gitlab: no group " + path);
        }
        return *found;
    }

    // Like existing_group(), it takes names only, so the id of a known user throws as well.
    std::size_t existing_user(const std::string& name) const {
        const auto found = user_named(name);
        if (!found || all_digits(name)) {
            throw std::invalid_argument("fake gitlab: no user " + name);
        }
        return *found;
    }

    std::size_t existing_project(const std::string& path) const {
        const auto found = project_named(path);
        if (!found) {
            throw std::invalid_argument("fake gitlab: no project " + path);
        }
        return *found;
    }

    // --- who sees what ---

    // `group` or one of its ancestors is `ancestor`.
    bool within(std::size_t group, std::size_t ancestor) const {
        // The walk begins at the group itself, so a group counts as within itself. With "acme"
        // above "acme/tools", within(tools, acme) holds and within(acme, tools) does not.
        for (std::optional<std::size_t> at = group; at; at = groups[*at].parent) {
            if (*at == ancestor) {
                return true;
            }
        }
        return false;
    }

    // A member of the group or of an ancestor, whose membership GitLab inherits downwards.
    bool member(std::size_t group, std::optional<std::size_t> viewer) const {
        // An anonymous caller, who is a member of nothing; the loop below may then read the viewer
        // without checking.
        if (!viewer) {
            return false;
        }
        // Goes upwards only: a member of "acme" is found from "acme/tools", but a member of
        // "acme/tools" is not found from "acme".
        for (std::optional<std::size_t> at = group; at; at = groups[*at].parent) {
            if (groups[*at].members.contains(users[*viewer].username)) {
                return true;
            }
        }
        return false;
    }

    // Visibility of the group itself, which route() checks before listing it. The projects inside
    // are checked one by one with sees(), so a visible group can still give an empty list.
    bool sees_group(std::size_t group, std::optional<std::size_t> viewer) const {
        switch (groups[group].visibility) {
        case GitLabVisibility::Public:
            return true;
        case GitLabVisibility::Internal:
            return viewer.has_value();
        case GitLabVisibility::Private:
            break;
        }
        // A member of a subgroup sees the private groups above it too.
        for (std::size_t i = 0; i < groups.size(); ++i) {
            // The loop covers the group and everything beneath it, and member() also looks upwards
            // from there, so membership above, at or below the group is enough.
            if (within(i, group) && member(i, viewer)) {
                return true;
            }
        }
        return false;
    }

    // Decided by the project's own visibility; the visibility of its group plays no part. Every
    // listing filters with this before it counts or pages, so totals do not reveal hidden
    // projects.
    bool sees(const Project& p, std::optional<std::size_t> viewer) const {
        switch (p.settings.visibility) {
        case GitLabVisibility::Public:
            return true;
        case GitLabVisibility::Internal:
            return viewer.has_value();
        case GitLabVisibility::Private:
            break;
        }
        if (!viewer) {
            return false;
        }
        // A group's project opens to members of that group or of a group above it, a personal
        // project to its owner alone.
        if (p.group ? member(*p.group, viewer) : p.user == *viewer) {
            return true;
        }
        // Sharing with a group lets in its members, including those inherited from the groups
        // above it.
        return std::any_of(p.shared_with.begin(), p.shared_with.end(),
                           [&](std::size_t g) { return member(g, viewer); });
    }

    // Reads the token and looks it up without refusing anything itself; answer() acts on the
    // result, after a scripted fault has had its turn.
    Caller caller(const httplib::Request& req) const {
        std::string token;
        // This header wins: when it is present, Authorization is not looked at, even if the token
        // turns out to be unknown.
        if (req.has_header("PRIVATE-TOKEN")) {
            token = req.get_header_value("PRIVATE-TOKEN");
        } else {
            const std::string authorization = req.get_header_value("Authorization");
            const std::size_t space = authorization.find(' ');
            // A missing header reads as empty text and has no space, so it ends here too. Another
            // scheme, such as Basic, counts as no credentials at all and not as bad ones.
            if (space == std::string::npos ||
                !same_text_ignoring_case(authorization.substr(0, space), "bearer")) {
                return {};
            }
            token = authorization.substr(authorization.find_first_not_of(' ', space));
        }
        // An unknown token still counts as presented, with no user, which is the combination that
        // leads to a 401.
        const auto it = tokens.find(token);
        return {.presented = true,
                .user = it == tokens.end() ? std::nullopt : std::optional(it->second)};
    }

    // --- JSON ---

    std::string ssh_host() const {
        const std::string w = web();
        const std::size_t from = w.find("://") == std::string::npos ? 0 : w.find("://") + 3;
        return w.substr(from, w.find_first_of(":/", from) - from);
    }

    // Also the sort key for order_by=name, so a project without a name of its own sorts by its
    // path.
    static std::string display_name(const Project& p) {
        return p.settings.name.empty() ? p.path : p.settings.name;
    }

    // The fields common to a listed project and to the source of a fork. As it does not look at
    // forked_from, a fork of a fork shows one level only.
    Json basic_project_json(const Project& p) const {
        const std::string full = p.full_path();
        std::string spaced; // "acme / tools / Name", the groups' names being their paths here
        for (const char c : p.namespace_path) {
            spaced += c == '/' ? std::string(" / ") : std::string(1, c);
        }
        const std::string name = display_name(p);
        // Json is the ordered kind, so the keys go out in the order written here. A description
        // that was not set becomes null, not an empty string.
        return Json{
            {"id", p.id},
            {"description", p.settings.description ? Json(*p.settings.description) : Json()},
            {"name", name},
            {"name_with_namespace", spaced + " / " + name},
            {"path", p.path},
            {"path_with_namespace", full},
            {"created_at", created_at(p.id)},
            {"default_branch", p.settings.default_branch},
            {"ssh_url_to_repo", "git@" + ssh_host() + ":" + full + ".git"},
            {"http_url_to_repo", web() + "/" + full + ".git"},
            {"web_url", web() + "/" + full},
        };
    }

    Json namespace_json(const Project& p) const {
        // An empty group means a personal project, and only then is p.user to be read.
        if (p.group) {
            const Group& g = groups[*p.group];
            return Json{{"id", g.id},
                        {"name", g.path()},
                        {"path", g.path()},
                        {"kind", "group"},
                        {"full_path", g.full_path},
                        {"parent_id", g.parent ? Json(groups[*g.parent].id) : Json()},
                        {"web_url", web() + "/groups/" + g.full_path}};
        }
        const User& u = users[p.user];
        return Json{{"id", u.id},
                    {"name", u.username},
                    {"path", u.username},
                    {"kind", "user"},
                    {"full_path", u.username},
                    {"parent_id", nullptr},
                    {"web_url", web() + "/" + u.username}};
    }

    Json project_json(const Project& p, std::optional<std::size_t> viewer) const {
        // Starts from the basic fields and appends to them, so the added keys follow in the order
        // assigned.
        Json json = basic_project_json(p);
        json["visibility"] = visibility_name(p.settings.visibility);
        json["archived"] = p.settings.archived;
        json["empty_repo"] = p.settings.empty_repo;
        json["namespace"] = namespace_json(p);
        // GitLab shows the source of a fork only to a caller who may read the source.
        if (!p.settings.forked_from.empty()) {
            // Looked up anew for each reply and judged for this viewer, so the same fork can show
            // its source to one caller and leave the key out for another.
            const auto source = project_named(p.settings.forked_from);
            if (source && sees(projects[*source], viewer)) {
                json["forked_from_project"] = basic_project_json(projects[*source]);
            }
        }
        return json;
    }

    // --- pages ---

    // The order and page size asked for, or GitLab's 400 for an order it does not know.
    static std::variant<Paging, ForgeReply> paging_of(const httplib::Request& req) {
        // The refusal comes back in the variant in place of the paging, and the caller has to pass
        // it on before touching anything else.
        Paging paging{.query = query_of(req.target)};
        paging.order_by = query_value(paging.query, "order_by").value_or("created_at");
        static const std::set<std::string> kOrders = {
            "id", "name", "path", "created_at", "updated_at", "last_activity_at"};
        if (!kOrders.contains(paging.order_by)) {
            return error_reply(400, "order_by does not have a valid value");
        }
        const std::string sort = query_value(paging.query, "sort").value_or("desc");
        if (sort != "asc" && sort != "desc") {
            return error_reply(400, "sort does not have a valid value");
        }
        paging.ascending = sort == "asc";
        // Text that is not a whole number is treated as if the parameter were missing, unlike a
        // bad order_by or sort, which is refused.
        const auto asked = whole_number(query_value(paging.query, "per_page").value_or(""));
        paging.per_page = !asked || *asked < 1
                              ? kDefaultPerPage
                              : static_cast<int>(std::min<std::int64_t>(*asked, kMaxPerPage));
        return paging;
    }

    // The address of another page of the same listing: the path as requested, and its query with
    // the parameters in set applied. Callers give only what differs from the request.
    std::string page_address(const httplib::Request& req, const Paging& paging,
                             const std::vector<QueryParameter>& set) const {
        return base() + std::string(raw_path_of(req.target)) + "?" +
               sorted_query(paging.query, set);
    }

    // `items` (visible to the caller) in the order asked, one page of them with GitLab's
    // headers; keyset pages only when `keyset` is offered.
    ForgeReply listing(const httplib::Request& req, std::vector<const Project*> items,
                       std::optional<std::size_t> viewer, bool keyset) const {
        // Comes before any sorting, so a bad order is refused even when there are no items.
        const auto paged = paging_of(req);
        if (const auto* refusal = std::get_if<ForgeReply>(&paged)) {
            return *refusal;
        }
        const auto& paging = std::get<Paging>(paged);
        // Projects are made in the order of their ids, so every order by time is theirs.
        const auto key = [&](const Project* p) {
            return paging.order_by == "path"   ? p->path
                   : paging.order_by == "name" ? display_name(*p)
                                               : std::string();
        };
        // Descending order swaps the two sides instead of negating the result, which keeps the
        // comparison strict and reverses the tie-break by id too. Two projects named "a" with ids
        // 1001 and 1002 come out as 1002, 1001.
        std::stable_sort(items.begin(), items.end(), [&](const Project* a, const Project* b) {
            const Project* first = paging.ascending ? a : b;
            const Project* second = paging.ascending ? b : a;
            const std::string first_key = key(first);
            const std::string second_key = key(second);
            return first_key != second_key ? first_key < second_key : first->id < second->id;
        });
        if (query_value(paging.query, "pagination") == "keyset") {
            // The default order is created_at, so a client must ask for order_by=id outright;
            // pagination=keyset alone is refused.
            if (!keyset || paging.order_by != "id") {
                return error_reply(405, kKeysetRefused);
            }
            return keyset_page(req, paging, items, viewer);
        }
        return offset_page(req, paging, items, viewer);
    }

    ForgeReply keyset_page(const httplib::Request& req, const Paging& paging,
                           const std::vector<const Project*>& items,
                           std::optional<std::size_t> viewer) const {
        // The bound follows the direction: ascending pages go on after an id, descending ones
        // before it. A bound for the other direction is ignored.
        const char* bound_name = paging.ascending ? "id_after" : "id_before";
        const auto bound = whole_number(query_value(paging.query, bound_name).value_or(""));
        Json body = Json::array();
        std::int64_t last_id = 0;
        // Relies on the items being sorted by id already, which listing() ensures by refusing
        // keyset pages in other orders.
        for (const Project* p : items) {
            if (static_cast<int>(body.size()) == paging.per_page) {
                break;
            }
            // The bound itself is left out, so the last item of one page is not repeated on the
            // next. Without a bound the page starts at the first item.
            if (!bound || (paging.ascending ? p->id > *bound : p->id < *bound)) {
                body.push_back(project_json(*p, viewer));
                last_id = p->id;
            }
        }
        ForgeReply reply{.body = json_body(body)};
        // GitLab links on from every full page, not knowing whether any item follows.
        if (static_cast<int>(body.size()) == paging.per_page) {
            reply.set_header("Link",
                             "<" +
                                 page_address(req, paging,
                                              {{bound_name, std::to_string(last_id)},
                                               {"per_page", std::to_string(paging.per_page)}}) +
                                 ">; rel=\"next\"");
        }
        return reply;
    }

    ForgeReply offset_page(const httplib::Request& req, const Paging& paging,
                           const std::vector<const Project*>& items,
                           std::optional<std::size_t> viewer) const {
        const auto asked = whole_number(query_value(paging.query, "page").value_or(""));
        // Pages count from 1; a missing, unreadable or smaller number means the first.
        const std::int64_t page = !asked || *asked < 1 ? 1 : *asked;
        const auto per_page = static_cast<std::int64_t>(paging.per_page);
        const std::int64_t offset = (page - 1) * per_page;
        // A limit of 0 switches the check off. An offset equal to the limit still passes: with a
        // limit of 100 and 20 to a page, page 6 is served and page 7 is refused.
        if (options.offset_limit > 0 && offset > static_cast<std::int64_t>(options.offset_limit)) {
            return error_reply(405, "Offset pagination has a maximum allowed offset of " +
                                        std::to_string(options.offset_limit) +
                                        " for requests that return objects of type Project. "
                                        "Remaining records can be retrieved using keyset "
                                        "pagination.");
        }
        const auto total = static_cast<std::int64_t>(items.size());
        // Rounds up, so 45 items at 20 to a page make 3 pages. An empty listing still counts as
        // one page, which keeps the "last" link at page 1 or above.
        const std::int64_t total_pages =
            std::max<std::int64_t>(1, (total + per_page - 1) / per_page);
        // Beyond the limit the totals and the "last" link are left out, and a client has to go by
        // X-Next-Page or the "next" link.
        const bool counted = items.size() <= options.counted_items_limit;
        Json body = Json::array();
        // A page past the end starts beyond total, so the loop does not run and the reply is an
        // empty array, not an error.
        for (std::int64_t i = offset; i < std::min(total, offset + per_page); ++i) {
            body.push_back(project_json(*items[static_cast<std::size_t>(i)], viewer));
        }
        // With 45 items at 20 to a page, page 2 ends at 40 and names page 3, while page 3 would
        // end at 60 and names none.
        const std::optional<std::int64_t> next =
            offset + per_page < total ? std::optional(page + 1) : std::nullopt;
        // A page past the last one names no previous page, so a client that overshoots is not led
        // back.
        const std::optional<std::int64_t> prev =
            page > 1 && page <= total_pages ? std::optional(page - 1) : std::nullopt;
        // An absent page becomes an empty header value; X-Next-Page and X-Prev-Page are set on
        // every offset page.
        const auto number = [](std::optional<std::int64_t> n) {
            return n ? std::to_string(*n) : std::string();
        };
        ForgeReply reply{.body = json_body(body)};
        reply.set_header("X-Page", std::to_string(page));
        reply.set_header("X-Per-Page", std::to_string(per_page));
        reply.set_header("X-Next-Page", number(next));
        reply.set_header("X-Prev-Page", number(prev));
        reply.set_header("Link", offset_links(req, paging, prev, next,
                                              counted ? std::optional(total_pages) : std::nullopt));
        if (counted) {
            reply.set_header("X-Total", std::to_string(total));
            reply.set_header("X-Total-Pages", std::to_string(total_pages));
        }
        return reply;
    }

    // GitLab's Link of an offset page: prev and next when there are, first, and last when the
    // pages were counted.
    std::string offset_links(const httplib::Request& req, const Paging& paging,
                             std::optional<std::int64_t> prev, std::optional<std::int64_t> next,
                             std::optional<std::int64_t> last) const {
        std::string links;
        const auto link = [&](std::int64_t page, const char* rel) {
            // Later links are joined with a comma, which makes one Link header of them all.
            // per_page is written as applied, so a request for 500 goes on as 100.
            links += (links.empty() ? "<" : ", <") +
                     page_address(req, paging,
                                  {{"page", std::to_string(page)},
                                   {"per_page", std::to_string(paging.per_page)}}) +
                     ">; rel=\"" + rel + "\"";
        };
        if (prev) {
            link(*prev, "prev");
        }
        if (next) {
            link(*next, "next");
        }
        // Given on every page, the first one included, so the header is never empty.
        link(1, "first");
        if (last) {
            link(*last, "last");
        }
        return links;
    }

    // --- routes ---

    template <typename Keep> std::vector<const Project*> select(Keep keep) const {
        // The pointers lead into projects and hold only while the lock is held, since a later
        // add_project() may move the vector's storage.
        std::vector<const Project*> out;
        for (const Project& p : projects) {
            if (keep(p)) {
                out.push_back(&p);
            }
        }
        return out;
    }

    static bool archived_kept(const Project& p, const std::vector<QueryParameter>& query) {
        const auto archived = query_value(query, "archived");
        // Without the parameter both kinds are kept. "true" keeps archived projects only, and any
        // other value keeps only those not archived.
        return !archived || (*archived == "true") == p.settings.archived;
    }

    ForgeReply group_projects(const httplib::Request& req, std::size_t group,
                              std::optional<std::size_t> viewer) const {
        const auto query = query_of(req.target);
        // Off unless it is exactly "true", whereas sharing below is on unless it is exactly
        // "false".
        const bool subgroups = query_value(query, "include_subgroups") == "true";
        const bool shared = query_value(query, "with_shared") != "false";
        // Projects shared with the group itself; GitLab does not add those shared with its
        // subgroups, even with include_subgroups.
        const auto items = select([&](const Project& p) {
            const bool own =
                p.group && (*p.group == group || (subgroups && within(*p.group, group)));
            const bool shared_here = shared && std::find(p.shared_with.begin(), p.shared_with.end(),
                                                         group) != p.shared_with.end();
            // One pass with an or, so a project that both belongs to the group and is shared with
            // it is listed once.
            return (own || shared_here) && sees(p, viewer) && archived_kept(p, query);
        });
        return listing(req, items, viewer, options.keyset_on_group_projects);
    }

    ForgeReply user_listing(const httplib::Request& req, std::size_t user, const std::string& what,
                            std::optional<std::size_t> viewer) const {
        const auto query = query_of(req.target);
        std::vector<const Project*> items;
        if (what == "projects") {
            items = select([&](const Project& p) {
                // The test for no group is needed because user stays 0 in a group's project, which
                // would otherwise be listed as the first user's.
                return !p.group && p.user == user && sees(p, viewer) && archived_kept(p, query);
            });
        } else {
            // The order of starring does not reach the client, as listing() sorts these like any
            // others.
            for (const std::size_t starred : users[user].starred) {
                const Project& p = projects[starred];
                if (sees(p, viewer) && archived_kept(p, query)) {
                    items.push_back(&p);
                }
            }
        }
        // Both listings of a user offer keyset pages, while for a group's projects an option
        // decides.
        return listing(req, items, viewer, true);
    }

    ForgeReply route(const httplib::Request& req, const Caller& who) const {
        // One reply for every address or method not served here. It says error, while a missing
        // group or user says message, so a test can tell the two apart.
        ForgeReply no_route = error_reply(404, "404 Not Found");
        const auto parts = path_segments_of(req.target);
        if (req.method != "GET" || parts.size() < 3 || parts[0] != "api" || parts[1] != "v4") {
            return no_route;
        }
        if (parts.size() == 3 && parts[2] == "version") {
            // Needs a known user, unlike the listings, which also answer anonymous callers with
            // what is public.
            if (!who.user) {
                return message_reply(401, "401 Unauthorized");
            }
            return {
                .body = json_body(Json{
                    {"version", options.version},
                    {"revision", options.revision},
                    {"kas", {{"enabled", false}, {"externalUrl", nullptr}, {"version", nullptr}}},
                    {"enterprise", false}})};
        }
        // What remains has the form api/v4/groups/ID/projects, or the same under users. The id or
        // path has to be a single segment, so a nested group's path cannot be sent with plain
        // slashes.
        if (parts.size() != 5) {
            return no_route;
        }
        if (parts[2] == "groups" && parts[4] == "projects") {
            const auto group = group_named(parts[3]);
            // A group the caller may not see gets the same reply as one that does not exist, so
            // its existence is not given away.
            if (!group || !sees_group(*group, who.user)) {
                return message_reply(404, "404 Group Not Found");
            }
            return group_projects(req, *group, who.user);
        }
        if (parts[2] == "users" && (parts[4] == "projects" || parts[4] == "starred_projects")) {
            const auto user = user_named(parts[3]);
            if (!user) {
                return message_reply(404, "404 User Not Found");
            }
            // Users have no visibility of their own; any caller may ask, and the projects are
            // filtered instead.
            return user_listing(req, *user, parts[4], who.user);
        }
        return no_route;
    }

    ForgeReply fault_reply(const httplib::Request& req, const ForgeFault& fault) const {
        // A status of 0 in the fault stands for the usual one of its kind, so a test sets it only
        // to differ.
        const auto status_or = [&](int usual) { return fault.status != 0 ? fault.status : usual; };
        switch (fault.kind) {
        case Kind::Unauthorized:
            return message_reply(status_or(401), "401 Unauthorized");
        case Kind::NotFound:
            return message_reply(status_or(404), "404 Not Found");
        case Kind::ServerError:
            return message_reply(status_or(500), "500 Internal Server Error");
        case Kind::RateLimited: {
            // A fixed reset time wins. Otherwise it is counted from now, with a negative
            // retry_after taken as 0 so that the reset does not lie in the past.
            const std::int64_t reset = fault.reset_epoch != 0
                                           ? fault.reset_epoch
                                           : epoch_now() + std::max(0, fault.retry_after);
            ForgeReply reply{.status = status_or(429),
                             .body = "Retry later\n",
                             .type = "text/plain",
                             .headers = {{"RateLimit-Name", "throttle_authenticated_api"},
                                         {"RateLimit-Limit", "2000"},
                                         {"RateLimit-Observed", "2001"},
                                         {"RateLimit-Remaining", "0"},
                                         {"RateLimit-Reset", std::to_string(reset)},
                                         {"RateLimit-ResetTime", http_date(reset)}}};
            // A negative retry_after leaves the header out, so a client has only the RateLimit
            // headers to go by, while 0 is sent as "0".
            if (fault.retry_after >= 0) {
                reply.set_header("Retry-After", std::to_string(fault.retry_after));
            }
            return reply;
        }
        case Kind::Redirect: {
            const int status = status_or(301);
            // Any status other than 301 is titled "Found", as suits a 302.
            const std::string title =
                std::to_string(status) + (status == 301 ? " Moved Permanently" : " Found");
            return {.status = status,
                    .body =
                        "<html>\r\n<head><title>" + title +
                        "</title></head>\r\n<body>\r\n<center><h1>" + title +
                        "</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n",
                    .type = "text/html",
                    .headers = {
                        {"Location", (fault.redirect_base.empty() ? base() : fault.redirect_base) +
                                         req.target}}};
        }
        // HTML with a status of success by default, for a client that trusts the status and then
        // fails to parse the body.
        case Kind::Garbage:
            return {.status = status_or(200),
                    .body = "<!DOCTYPE html><html><body><h1>502 Whoops, GitLab is taking too "
                            "much time to respond.</h1></body></html>"};
        // Valid JSON of the wrong kind: by default an object where a listing would be an array.
        case Kind::WrongShape:
            return {.status = status_or(200),
                    .body = fault.body.empty() ? std::string(R"({"data":[]})") : fault.body};
        case Kind::EmptyLinkingOn:
            return empty_linking_on(req, status_or(200));
        case Kind::LinkToItself: // answered in answer(), which routes the request
            break;
        }
        // Not reached from answer(), which handles LinkToItself without calling this method.
        return message_reply(500, "unknown fault");
    }

    // An empty page whose headers say another follows, as a broken listing never ends.
    ForgeReply empty_linking_on(const httplib::Request& req, int status) const {
        const Paging paging{.query = query_of(req.target)};
        ForgeReply reply{.status = status, .body = "[]"};
        if (query_value(paging.query, "pagination") == "keyset") {
            // The bound grows by one each time: id_after=7 links to id_after=8, and a missing one
            // to id_after=1. The link thus differs from page to page, and a client cannot stop by
            // noticing a repeated address.
            const auto after = whole_number(query_value(paging.query, "id_after").value_or("0"));
            reply.set_header(
                "Link", "<" +
                            page_address(req, paging,
                                         {{"id_after", std::to_string(after.value_or(0) + 1)}}) +
                            ">; rel=\"next\"");
            return reply;
        }
        const auto asked = whole_number(query_value(paging.query, "page").value_or("1"));
        // Moves on in the same way: page=3 names page 4, in X-Next-Page and in the link alike.
        const std::int64_t page = std::max<std::int64_t>(1, asked.value_or(1));
        reply.set_header("X-Page", std::to_string(page));
        reply.set_header("X-Next-Page", std::to_string(page + 1));
        reply.set_header("Link",
                         "<" + page_address(req, paging, {{"page", std::to_string(page + 1)}}) +
                             ">; rel=\"next\"");
        return reply;
    }

    // Under the lock: the scripted fault, the credentials, then the route.
    ForgeReply answer(const httplib::Request& req) {
        const auto page = whole_number(req.get_param_value("page"));
        // The path goes in as sent, without its query, and the page only if it reads as a number.
        // This comes before the credentials are judged, so a scripted fault is met even by a
        // request with a bad token.
        const auto fault = faults.take(
            raw_path_of(req.target), page ? std::optional(static_cast<int>(*page)) : std::nullopt);
        const Caller who = caller(req);
        if (fault && fault->kind != Kind::LinkToItself) {
            return fault_reply(req, *fault);
        }
        // Only credentials that were sent and are unknown are refused here. A request with none
        // goes on as anonymous.
        if (who.presented && !who.user) {
            return message_reply(401, "401 Unauthorized");
        }
        // Runs for LinkToItself too, so that fault carries real items and only the way onward is
        // spoiled.
        ForgeReply reply = route(req, who);
        if (fault) {
            reply.set_header("Link", "<" + base() + req.target + ">; rel=\"next\"");
            // Only offset pages carry X-Page. There the next page is set to the current one, so a
            // client that follows the header loops just like one that follows the link.
            if (const auto at = reply.header("X-Page")) {
                reply.set_header("X-Next-Page", *at);
            }
        }
        return reply;
    }
};

FakeGitLab::FakeGitLab(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

FakeGitLab::~FakeGitLab() {
    // Ends request handling before impl_ and the state its handlers read are destroyed. It runs
    // even if the test has already called stop().
    stop();
}

void FakeGitLab::start() {
    impl_->server.start();
}

void FakeGitLab::stop() {
    impl_->server.stop();
}

int FakeGitLab::port() const {
    return impl_->server.port();
}

std::string FakeGitLab::base_url() const {
    return impl_->base();
}

std::string FakeGitLab::api_url() const {
    return impl_->base() + "/api/v4";
}

// Gives the same text as the fake's own replies that say message, for a test to compare with. The
// status passed is dropped with the rest of the reply.
std::string FakeGitLab::message_body(const std::string& message) {
    return message_reply(200, message).body;
}

std::int64_t FakeGitLab::add_user(const std::string& username) {
    const std::scoped_lock lock(impl_->mutex);
    // A name of digits alone is refused along with duplicates, since lookups would take it for an
    // id and never find it.
    if (impl_->user_named(username) || all_digits(username)) {
        throw std::invalid_argument("fake gitlab: user " + username + " taken");
    }
    // User ids count from 1, group ids from 101 and project ids from 1001, so in a small test an
    // id shows what it belongs to.
    const auto id = static_cast<std::int64_t>(impl_->users.size() + 1);
    impl_->users.push_back({.id = id, .username = username});
    return id;
}

std::int64_t FakeGitLab::add_group(const std::string& full_path, GitLabGroupSettings settings) {
    const std::scoped_lock lock(impl_->mutex);
    Impl& m = *impl_;
    if (m.group_named(full_path) || all_digits(full_path) || full_path.empty()) {
        throw std::invalid_argument("fake gitlab: group " + full_path + " taken");
    }
    const std::size_t slash = full_path.rfind('/');
    // Adding "acme/tools" needs "acme" to exist, or existing_group() throws. That happens before
    // the append, so a failed call leaves nothing behind.
    const std::optional<std::size_t> parent =
        slash == std::string::npos ? std::nullopt
                                   : std::optional(m.existing_group(full_path.substr(0, slash)));
    const auto id = static_cast<std::int64_t>(100 + m.groups.size() + 1);
    m.groups.push_back({.id = id,
                        .full_path = full_path,
                        .parent = parent,
                        .visibility = settings.visibility,
                        .members = {settings.members.begin(), settings.members.end()}});
    return id;
}

std::int64_t FakeGitLab::add_project(const std::string& namespace_path, const std::string& path,
                                     GitLabProjectSettings settings) {
    const std::scoped_lock lock(impl_->mutex);
    Impl& m = *impl_;
    // Built in full before anything is stored. The group may be empty or found by id at this
    // point, which the next step sorts out.
    Project project{.id = static_cast<std::int64_t>(1000 + m.projects.size() + 1),
                    .path = path,
                    .group = m.group_named(namespace_path),
                    .namespace_path = namespace_path,
                    .settings = std::move(settings)};
    // A group wins over a user of the same name. A number may have matched a group's id; that
    // match is dropped, and existing_user() then throws for it as well.
    if (project.group && !all_digits(namespace_path)) {
        project.namespace_path = m.groups[*project.group].full_path;
    } else {
        project.group.reset();
        project.user = m.existing_user(namespace_path);
        project.namespace_path = m.users[project.user].username;
    }
    // Compared without regard to case, as lookups are, so "Acme/CLI" clashes with "acme/cli".
    if (m.project_named(project.full_path())) {
        throw std::invalid_argument("fake gitlab: project " + project.full_path() + " taken");
    }
    if (!project.settings.forked_from.empty()) {
        // Called only for its exception: the source has to exist by now, which also keeps a
        // project from being its own source.
        m.existing_project(project.settings.forked_from);
    }
    // Read before the move below, after which project should no longer be relied on.
    const std::int64_t id = project.id;
    m.projects.push_back(std::move(project));
    return id;
}

void FakeGitLab::share_project(const std::string& project_path, const std::string& group_path) {
    const std::scoped_lock lock(impl_->mutex);
    Impl& m = *impl_;
    const std::size_t group = m.existing_group(group_path);
    // Both names are resolved before the append, so an unknown one throws and changes nothing.
    m.projects[m.existing_project(project_path)].shared_with.push_back(group);
}

void FakeGitLab::star(const std::string& username, const std::string& project_path) {
    const std::scoped_lock lock(impl_->mutex);
    Impl& m = *impl_;
    const std::size_t project = m.existing_project(project_path);
    // Starring does not check visibility; a project the caller may not see is filtered out when
    // the stars are listed.
    m.users[m.existing_user(username)].starred.push_back(project);
}

void FakeGitLab::set_token(const std::string& token, const std::string& username) {
    const std::scoped_lock lock(impl_->mutex);
    // An existing token passes to the new user. The right side is evaluated first, so an unknown
    // user throws before an entry for the token is made.
    impl_->tokens[token] = impl_->existing_user(username);
}

void FakeGitLab::fail_next(std::size_t count, GitLabFault fault) {
    // Needed here and in the calls below, because the server's threads take faults from the same
    // object while a test scripts them.
    const std::scoped_lock lock(impl_->mutex);
    impl_->faults.fail_next(count, std::move(fault));
}

void FakeGitLab::fail_path(const std::string& prefix, GitLabFault fault, std::size_t count) {
    const std::scoped_lock lock(impl_->mutex);
    impl_->faults.fail_path(prefix, std::move(fault), count);
}

void FakeGitLab::fail_page(int page, GitLabFault fault) {
    const std::scoped_lock lock(impl_->mutex);
    // Goes by the page parameter of the request. One without it is passed on as having no page,
    // not as page 1.
    impl_->faults.fail_page(page, std::move(fault));
}

void FakeGitLab::clear_faults() {
    const std::scoped_lock lock(impl_->mutex);
    impl_->faults.clear();
}

std::vector<RecordedRequest> FakeGitLab::requests() const {
    // Does not take the lock, as the record belongs to the server and not to the state that the
    // lock guards.
    return impl_->server.recorder().requests();
}

std::size_t FakeGitLab::request_count() const {
    return impl_->server.recorder().count();
}

// Refers into this object's server, so it must not be used after the FakeGitLab is gone.
const RequestRecorder& FakeGitLab::recorder() const {
    return impl_->server.recorder();
}

} // namespace testsupport

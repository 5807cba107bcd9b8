// SPDX-License-Identifier: MIT
#include "core/forges/forge_walk.hpp"

#include "core/forges/forge_listing.hpp"
#include "core/github/page_walk.hpp"
#include "core/github/repository_filter.hpp"
#include "core/util/text.hpp"

#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace core {
namespace {

constexpr long OK = 200;
constexpr long BAD_REQUEST = 400;
constexpr long UNAUTHORIZED = 401;
constexpr long FORBIDDEN = 403;
constexpr long NOT_FOUND = 404;
constexpr long METHOD_NOT_ALLOWED = 405;
// GitLab's largest page; Gitea's default largest (its [api] MAX_RESPONSE_ITEMS), which a server
// may lower, and then pages count by what it gives.
constexpr std::string_view GITLAB_PER_PAGE = "per_page=100";
constexpr std::string_view GITEA_LIMIT = "limit=50";
// GitLab's keyset pages have no bound on how far they go, which its offset pages have.
constexpr std::string_view KEYSET = "pagination=keyset&order_by=id&sort=asc";

std::optional<std::size_t> whole_number(std::string_view text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> header(const Reply& reply, const std::string& name) {
    const auto found = reply.headers.find(name);
    if (found == reply.headers.end()) {
        return std::nullopt;
    }
    return found->second;
}

// One listing's route: where its first page is, and what answers it may be refused with.
struct Route {
    std::string first_page;
    // Whether the route asks for keyset pages, which a 400 or 405 refuses where not offered.
    bool keyset = false;
};

// Reads the pages of one listing in order.
class Walk {
public:
    Walk(const ForgeClient& client, const RepositoryFilter& filter,
         const DiscoveryProgress& progress, const ForgeListing& listing)
        : client_(client), filter_(filter), progress_(progress), listing_(listing) {}

    Result<ListedAccount> run() {
        listed_.count.description =
            listing_.role == AccountRole::owner
                ? fmt::format("the repositories of '{}'", escape_control_characters(listing_.path))
                : fmt::format("the repositories starred by '{}'",
                              escape_control_characters(listing_.path));
        if (auto walked = walk_routes(); !walked) {
            return Error{fmt::format("cannot list {} on {}: {}", listed_.count.description,
                                     client_.label(), walked.error().message)};
        }
        return std::move(listed_);
    }

private:
    // The routes to try in order: each next one only when the one before is not found.
    [[nodiscard]] std::vector<std::string> routes() const {
        const std::string& path = listing_.path;
        if (client_.kind() == ForgeKind::gitlab) {
            if (listing_.role == AccountRole::starring) {
                return {fmt::format("/users/{}/starred_projects?{}", path, GITLAB_PER_PAGE)};
            }
            std::string encoded = path;
            for (std::size_t slash = encoded.find('/'); slash != std::string::npos;
                 slash = encoded.find('/', slash)) {
                encoded.replace(slash, 1, "%2F");
            }
            std::vector<std::string> tried = {
                fmt::format("/groups/{}/projects?include_subgroups=true&with_shared=false&{}",
                            encoded, GITLAB_PER_PAGE)};
            // A user's projects sit at one name, never under a group.
            if (path.find('/') == std::string::npos) {
                tried.push_back(fmt::format("/users/{}/projects?{}", path, GITLAB_PER_PAGE));
            }
            return tried;
        }
        if (listing_.role == AccountRole::starring) {
            return {fmt::format("/users/{}/starred?{}", path, GITEA_LIMIT)};
        }
        return {fmt::format("/orgs/{}/repos?{}", path, GITEA_LIMIT),
                fmt::format("/users/{}/repos?{}", path, GITEA_LIMIT)};
    }

    [[nodiscard]] std::string not_found() const {
        if (listing_.role == AccountRole::starring) {
            return "no such user";
        }
        if (client_.kind() == ForgeKind::gitlab) {
            return listing_.path.find('/') == std::string::npos ? "no such group or user"
                                                                : "no such group";
        }
        return "no such organisation or user";
    }

    Result<void> walk_routes() {
        const std::vector<std::string> tried = routes();
        for (const std::string& route : tried) {
            std::optional<Reply> first;
            std::string url;
            if (client_.kind() == ForgeKind::gitlab) {
                // Keyset where the listing offers it; offset pages where it is refused.
                url = client_.address(fmt::format("{}&{}", route, KEYSET));
                auto fetched = client_.fetch(url);
                if (!fetched) {
                    return std::move(fetched).error();
                }
                if (fetched->status_code == BAD_REQUEST ||
                    fetched->status_code == METHOD_NOT_ALLOWED) {
                    url = client_.address(route);
                } else {
                    first = std::move(fetched).value();
                }
            } else {
                url = client_.address(fmt::format("{}&page=1", route));
            }
            if (!first) {
                auto fetched = client_.fetch(url);
                if (!fetched) {
                    return std::move(fetched).error();
                }
                first = std::move(fetched).value();
            }
            if (first->status_code == NOT_FOUND && &route != &tried.back()) {
                continue;
            }
            return list(std::move(url), std::move(*first));
        }
        return {};
    }

    // Whether the reply is a 200; else why the forge's error reply leaves nothing to read.
    [[nodiscard]] Result<void> check_status(const Reply& reply) const {
        const std::string_view forge = forge_name(client_.kind());
        switch (reply.status_code) {
        case OK:
            return {};
        case UNAUTHORIZED:
            return Error{fmt::format("{} {} ({} {})", forge,
                                     client_.has_token() ? "refused the token" : "asks for a token",
                                     reply.status_code, github_message(reply))};
        case FORBIDDEN:
            return Error{fmt::format("{} refused the request ({} {})", forge, reply.status_code,
                                     github_message(reply))};
        case NOT_FOUND:
            return Error{
                fmt::format("{} ({} {})", not_found(), reply.status_code, github_message(reply))};
        default:
            return Error{
                fmt::format("{} answered {} {}", forge, reply.status_code, github_message(reply))};
        }
    }

    // The page after the one at `url`, which `reply` answered with `listed` repositories on
    // it, or nothing on the last.
    [[nodiscard]] std::optional<std::string> next_page(const std::string& url, const Reply& reply,
                                                       std::size_t page, bool empty) const {
        if (const auto link = header(reply, "link")) {
            if (auto next = next_page_link(*link)) {
                return next;
            }
            // A listing that links says where it ends.
            return std::nullopt;
        }
        if (client_.kind() == ForgeKind::gitlab) {
            const auto next = header(reply, "x-next-page");
            const auto number = next ? whole_number(trim_http_blanks(*next)) : std::nullopt;
            return number ? std::optional(with_page(url, *number)) : std::nullopt;
        }
        const auto total = header(reply, "x-total-count");
        const auto count = total ? whole_number(trim_http_blanks(*total)) : std::nullopt;
        if (!count || empty || listed_.count.found >= *count) {
            return std::nullopt;
        }
        return with_page(url, page + 1);
    }

    void take(std::vector<DiscoveredRepository>& repositories) {
        for (DiscoveredRepository& repository : repositories) {
            ++listed_.count.found;
            if (!keeps(filter_, repository)) {
                continue;
            }
            repository.account = listing_.path;
            if (repository.is_private && !client_.clones_from_host(repository.clone_url)) {
                ++listed_.count.left_out;
                listed_.left_out.push_back(std::move(repository));
                continue;
            }
            ++listed_.count.kept;
            listed_.repositories.push_back(std::move(repository));
        }
    }

    Result<void> list(std::string url, Reply first) {
        PageWalk walk;
        std::optional<Reply> reply = std::move(first);
        while (true) {
            if (auto entered = walk.enter(url); !entered) {
                return entered;
            }
            if (!reply) {
                auto fetched = client_.fetch(url);
                if (!fetched) {
                    return std::move(fetched).error();
                }
                reply = std::move(fetched).value();
            }
            if (auto status = check_status(*reply); !status) {
                return status;
            }
            auto page = client_.kind() == ForgeKind::gitlab ? parse_gitlab_page(reply->body)
                                                            : parse_gitea_page(reply->body);
            if (!page) {
                return Error{fmt::format("page {}: {}", walk.pages(), page.error().message)};
            }
            const bool empty = page->empty();
            take(*page);
            progress_(walk.pages(), listed_.count.found);
            auto next = next_page(url, *reply, walk.pages(), empty);
            if (!next) {
                return {};
            }
            if (auto followed = walk.links_on(empty); !followed) {
                return followed;
            }
            url = std::move(*next);
            reply.reset();
        }
    }

    const ForgeClient& client_;
    const RepositoryFilter& filter_;
    const DiscoveryProgress& progress_;
    const ForgeListing& listing_;
    ListedAccount listed_;
};

} // namespace

std::string with_page(const std::string& url, std::size_t page) {
    const std::size_t query = url.find('?');
    if (query != std::string::npos) {
        for (std::size_t at = query; at != std::string::npos; at = url.find('&', at + 1)) {
            if (url.compare(at + 1, 5, "page=") == 0) {
                const std::size_t end = url.find('&', at + 1);
                return url.substr(0, at + 6) + std::to_string(page) +
                       (end == std::string::npos ? std::string() : url.substr(end));
            }
        }
    }
    return fmt::format("{}{}page={}", url, query == std::string::npos ? '?' : '&', page);
}

Result<ListedAccount> list_forge_account(const ForgeClient& client, const ForgeListing& listing,
                                         const RepositoryFilter& filter,
                                         const DiscoveryProgress& progress) {
    return Walk(client, filter, progress, listing).run();
}

} // namespace core

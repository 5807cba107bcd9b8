// SPDX-License-Identifier: MIT
#include "core/github/listing_walk.hpp"

#include "core/github/page_numbers.hpp"
#include "core/github/page_walk.hpp"
#include "core/github/pages_ahead.hpp"
#include "core/github/rate_limit.hpp"
#include "core/github/repository_filter.hpp"
#include "core/util/json_teardown.hpp"
#include "core/util/text.hpp"

#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace core {
namespace {

constexpr long OK = 200;
constexpr long UNAUTHORIZED = 401;
constexpr long FORBIDDEN = 403;
constexpr long NOT_FOUND = 404;
constexpr std::string_view PER_PAGE = "per_page=100";

// Walks the listings one after the other, keeping the count of pages and repositories.
class Discoverer {
public:
    Discoverer(const DiscoveryOptions& options, const GitHubClient& client,
               const DiscoveryProgress& progress)
        : options_(options), client_(client), progress_(progress) {}

    Result<Discovery> run() {
        for (const std::string& account : options_.accounts) {
            const std::string description =
                fmt::format("the repositories of '{}'", escape_control_characters(account));
            const Marks marks = mark();
            if (auto listed = list_account(account, description); !listed) {
                return cannot_list(description, listed.error());
            }
            found_under(marks, account);
        }
        for (const std::string& user : options_.starred) {
            const Marks marks = mark();
            const std::string description =
                fmt::format("the repositories starred by '{}'", escape_control_characters(user));
            if (auto listed =
                    list(client_.address(fmt::format("/users/{}/starred?{}", user, PER_PAGE)),
                         description, "no such user");
                !listed) {
                return cannot_list(description, listed.error());
            }
            found_under(marks, user);
        }
        return std::move(discovery_);
    }

private:
    // How many repositories had been kept and left out before a listing began.
    struct Marks {
        std::size_t kept;
        std::size_t left_out;
    };

    [[nodiscard]] Marks mark() const {
        return {discovery_.repositories.size(), discovery_.left_out.size()};
    }

    // Tells every repository the listing begun at `marks` gave which account it came under.
    void found_under(const Marks& marks, const std::string& account) {
        for (std::size_t i = marks.kept; i < discovery_.repositories.size(); ++i) {
            discovery_.repositories[i].account = account;
        }
        for (std::size_t i = marks.left_out; i < discovery_.left_out.size(); ++i) {
            discovery_.left_out[i].account = account;
        }
    }

    // The whole run's error for a listing that could not be read.
    static Error cannot_list(const std::string& description, const Error& why) {
        return Error{fmt::format("cannot list {} on GitHub: {}", description, why.message)};
    }

    // Whether the reply is a 200; else why GitHub's error reply leaves nothing to read.
    [[nodiscard]] Result<void> check_status(const Reply& reply, std::string_view not_found) const {
        switch (reply.status_code) {
        case OK:
            return {};
        case UNAUTHORIZED:
            return Error{fmt::format("{} ({} {})",
                                     client_.has_token() ? "GitHub refused the token"
                                                         : "GitHub asks for a token",
                                     reply.status_code, github_message(reply))};
        case FORBIDDEN:
            return Error{fmt::format("GitHub refused the request ({} {})", reply.status_code,
                                     github_message(reply))};
        case NOT_FOUND:
            return Error{
                fmt::format("{} ({} {})", not_found, reply.status_code, github_message(reply))};
        default:
            return Error{
                fmt::format("GitHub answered {} {}", reply.status_code, github_message(reply))};
        }
    }

    // The account object `url` replies with, or why there is none.
    [[nodiscard]] Result<nlohmann::json> fetch_account(const std::string& url,
                                                       std::string_view not_found) const {
        auto fetched = client_.fetch(url);
        if (!fetched) {
            return std::move(fetched).error();
        }
        const Reply& reply = *fetched;
        if (auto status = check_status(reply, not_found); !status) {
            return std::move(status).error();
        }
        nlohmann::json object = nlohmann::json::parse(reply.body, nullptr, false);
        const JsonTeardown teardown_object(object);
        if (!object.is_object() || !object.contains("login") || !object["login"].is_string()) {
            return Error{"the reply is not an account"};
        }
        return object;
    }

    // The token owner's login, asked once, or why it could not be had.
    Result<std::string> own_login() {
        if (!own_login_) {
            auto user = fetch_account(client_.address("/user"), "no account for the token");
            if (!user) {
                return std::move(user).error();
            }
            own_login_ = (*user)["login"].get<std::string>();
        }
        return *own_login_;
    }

    Result<void> list_account(const std::string& account, const std::string& description) {
        auto fetched = fetch_account(client_.address("/users/" + account), "no such account");
        if (!fetched) {
            return std::move(fetched).error();
        }
        const nlohmann::json& found = *fetched;
        const auto type = found.find("type");
        const bool organisation =
            type != found.end() && type->is_string() && *type == "Organization";
        if (organisation) {
            return list(
                client_.address(fmt::format("/orgs/{}/repos?type=all&{}", account, PER_PAGE)),
                description, "no such account");
        }
        if (client_.has_token()) {
            const auto login = own_login();
            if (!login) {
                return login.error();
            }
            // Only the authenticated listing shows the owner's private repositories.
            if (equal_ignoring_case(*login, account)) {
                return list(client_.address(fmt::format(
                                "/user/repos?visibility=all&affiliation=owner&{}", PER_PAGE)),
                            description, "no such account");
            }
        }
        return list(
            client_.address(fmt::format("/users/{}/repos?type=owner&{}", account, PER_PAGE)),
            description, "no such account");
    }

    // Counts the repositories of a page, keeping those the filters let through; a private one
    // cloned from another host than the API's is left out, as the token goes nowhere else.
    void take(std::vector<DiscoveredRepository>& repositories, SourceCount& count) {
        for (DiscoveredRepository& repository : repositories) {
            ++count.found;
            if (!keeps(options_.filter, repository)) {
                continue;
            }
            if (repository.is_private && !client_.clones_from_api_host(repository.clone_url)) {
                ++count.left_out;
                discovery_.left_out.push_back(std::move(repository));
                continue;
            }
            ++count.kept;
            discovery_.repositories.push_back(std::move(repository));
        }
    }

    // The reply to page `page` of a listing, at `url`: the one read ahead when it was, else
    // asked for now.
    Result<Reply> read_page(const std::string& url, std::size_t page,
                            std::optional<PagesAhead>& ahead) {
        std::optional<Result<Reply>> read = ahead ? ahead->take(page) : std::nullopt;
        if (!read) {
            return client_.fetch(url);
        }
        if (*read && is_rate_limit(**read)) {
            // GitHub asks a client that meets a limit to slow down, and may ban one that goes
            // on: the rest of the discovery reads one page at a time, once those in flight are
            // back. Their limits are those of the same moment, waited out once.
            const bool first_limit = !one_at_a_time_;
            one_at_a_time_ = true;
            ahead->stop();
            return first_limit ? client_.fetch_after_limit(url, std::move(**read))
                               : client_.fetch(url);
        }
        return std::move(*read);
    }

    // After page 1 of a listing, which links to `next`: reads the later pages ahead when the
    // links count them up to a last one (`link_header`).
    void read_ahead(const std::string& link_header, const std::string& next,
                    std::optional<PagesAhead>& ahead) const {
        if (one_at_a_time_) {
            return;
        }
        const std::optional<std::string> last = last_page_link(link_header);
        if (!last) {
            return;
        }
        if (auto numbered = numbered_pages(next, *last)) {
            ahead.emplace(client_, std::move(*numbered));
        }
    }

    // Reads every page of the listing at `url`, in order. Where the first page's links number
    // the pages up to the last, the later ones are read a few at a time ahead of the walk, and
    // each is used only when the page before links to it: the walk goes through the same
    // pages in the same order as by following the links one by one, which it goes back to
    // where they part.
    Result<void> list(std::string url, const std::string& description, std::string_view not_found) {
        SourceCount count{description};
        PageWalk walk;
        std::optional<PagesAhead> ahead;
        while (true) {
            if (auto entered = walk.enter(url); !entered) {
                return entered;
            }
            auto fetched = read_page(url, walk.pages(), ahead);
            if (!fetched) {
                return std::move(fetched).error();
            }
            const Reply& reply = *fetched;
            if (auto status = check_status(reply, not_found); !status) {
                return status;
            }
            auto page = parse_repository_page(reply.body);
            if (!page) {
                return Error{fmt::format("page {}: {}", walk.pages(), page.error().message)};
            }
            std::vector<DiscoveredRepository>& repositories = *page;
            const bool empty = repositories.empty();
            take(repositories, count);
            ++pages_;
            progress_(pages_, found_ + count.found);
            const auto link = reply.headers.find("link");
            const auto next =
                link == reply.headers.end() ? std::nullopt : next_page_link(link->second);
            if (!next) {
                break;
            }
            if (auto followed = walk.links_on(empty); !followed) {
                return followed;
            }
            const std::size_t following = walk.pages() + 1;
            if (walk.pages() == 1) {
                read_ahead(link->second, *next, ahead);
            } else if (ahead && (following > ahead->pages().last() ||
                                 ahead->pages().address(following) != *next)) {
                // The listing changed while it was read: its links are followed as given.
                ahead.reset();
            }
            url = *next;
        }
        found_ += count.found;
        discovery_.sources.push_back(std::move(count));
        return {};
    }

    const DiscoveryOptions& options_;
    const GitHubClient& client_;
    const DiscoveryProgress& progress_;
    std::optional<std::string> own_login_;
    // Set by the first rate limit met while pages were read ahead.
    bool one_at_a_time_ = false;
    std::size_t pages_ = 0;
    std::size_t found_ = 0;
    Discovery discovery_;
};

} // namespace

Result<Discovery> discover_repositories(const DiscoveryOptions& options, const GitHubClient& client,
                                        const DiscoveryProgress& progress) {
    return Discoverer(options, client, progress).run();
}

} // namespace core

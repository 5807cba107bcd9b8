// SPDX-License-Identifier: MIT
#include "core/github/github_discovery.hpp"

#include "core/github/repository_filter.hpp"
#include "core/util/text.hpp"

#include <optional>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace core {
namespace {

constexpr long OK = 200;
constexpr long UNAUTHORIZED = 401;
constexpr long FORBIDDEN = 403;
constexpr long NOT_FOUND = 404;
// A listing that links on past this many pages (a million repositories) is not a real one.
constexpr std::size_t MOST_PAGES = 10'000;
// Empty pages in a row that still link on: a real listing's pages are full up to its last.
constexpr std::size_t MOST_EMPTY_PAGES = 3;
constexpr std::string_view PER_PAGE = "per_page=100";

// Tells a listing that never ends from a long one as its pages are read: past MOST_PAGES, a
// page linked to again, or MOST_EMPTY_PAGES empty ones in a row that still link on.
class PageWalk {
public:
    // Why the page at `url` is not to be read; counts it otherwise.
    std::optional<std::string> enter(const std::string& url) {
        if (++pages_ > MOST_PAGES) {
            return fmt::format("the listing goes on past {} pages", MOST_PAGES);
        }
        if (const auto [before, first] = read_.try_emplace(url, pages_); !first) {
            return fmt::format("page {} links back to page {}: the listing never ends", pages_ - 1,
                               before->second);
        }
        return std::nullopt;
    }

    // Why the page just read, `empty` or not, is not to be followed to the next it links to.
    std::optional<std::string> links_on(bool empty) {
        empty_in_a_row_ = empty ? empty_in_a_row_ + 1 : 0;
        if (empty_in_a_row_ == MOST_EMPTY_PAGES) {
            return fmt::format("pages {} to {} are empty and link on: the listing never ends",
                               pages_ + 1 - MOST_EMPTY_PAGES, pages_);
        }
        return std::nullopt;
    }

    // Pages entered so far, the current one included.
    [[nodiscard]] std::size_t pages() const { return pages_; }

private:
    std::size_t pages_ = 0;
    std::size_t empty_in_a_row_ = 0;
    // Each page's address and its number.
    std::unordered_map<std::string, std::size_t> read_;
};

// Walks the listings one after the other, keeping the count of pages and repositories.
class Discoverer {
public:
    Discoverer(const DiscoveryOptions& options, const GitHubClient& client,
               const DiscoveryProgress& progress)
        : options_(options), client_(client), progress_(progress) {}

    std::variant<Discovery, DiscoveryFailure> run() {
        for (const std::string& account : options_.accounts) {
            const std::string description =
                fmt::format("the repositories of '{}'", escape_control_characters(account));
            if (auto failure = list_account(account, description)) {
                return DiscoveryFailure{
                    fmt::format("cannot list {} on GitHub: {}", description, *failure)};
            }
        }
        for (const std::string& user : options_.starred) {
            const std::string description =
                fmt::format("the repositories starred by '{}'", escape_control_characters(user));
            if (auto failure =
                    list(client_.address(fmt::format("/users/{}/starred?{}", user, PER_PAGE)),
                         description, "no such user")) {
                return DiscoveryFailure{
                    fmt::format("cannot list {} on GitHub: {}", description, *failure)};
            }
        }
        return std::move(discovery_);
    }

private:
    // Why the reply cannot be used; nothing for a 200.
    [[nodiscard]] std::optional<std::string> refusal(const Reply& reply,
                                                     std::string_view not_found) const {
        switch (reply.status_code) {
        case OK:
            return std::nullopt;
        case UNAUTHORIZED:
            return fmt::format("{} ({} {})",
                               client_.has_token() ? "GitHub refused the token"
                                                   : "GitHub asks for a token",
                               reply.status_code, github_message(reply));
        case FORBIDDEN:
            return fmt::format("GitHub refused the request ({} {})", reply.status_code,
                               github_message(reply));
        case NOT_FOUND:
            return fmt::format("{} ({} {})", not_found, reply.status_code, github_message(reply));
        default:
            return fmt::format("GitHub answered {} {}", reply.status_code, github_message(reply));
        }
    }

    // The reply to `url` as JSON, or why there is none.
    [[nodiscard]] std::variant<nlohmann::json, std::string>
    fetch_object(const std::string& url, std::string_view not_found) const {
        auto fetched = client_.fetch(url);
        if (auto* failure = std::get_if<GitHubFailure>(&fetched)) {
            return std::move(failure->reason);
        }
        const Reply& reply = std::get<Reply>(fetched);
        if (auto problem = refusal(reply, not_found)) {
            return std::move(*problem);
        }
        nlohmann::json object = nlohmann::json::parse(reply.body, nullptr, false);
        if (!object.is_object() || !object.contains("login") || !object["login"].is_string()) {
            return std::string("the reply is not an account");
        }
        return object;
    }

    // The token owner's login, asked once; nothing when that failed, saying why in `failure`.
    std::optional<std::string> own_login(std::string& failure) {
        if (!own_login_) {
            auto user = fetch_object(client_.address("/user"), "no account for the token");
            if (auto* reason = std::get_if<std::string>(&user)) {
                failure = std::move(*reason);
                return std::nullopt;
            }
            own_login_ = std::get<nlohmann::json>(user)["login"].get<std::string>();
        }
        return own_login_;
    }

    std::optional<std::string> list_account(const std::string& account,
                                            const std::string& description) {
        auto fetched = fetch_object(client_.address("/users/" + account), "no such account");
        if (auto* failure = std::get_if<std::string>(&fetched)) {
            return std::move(*failure);
        }
        const nlohmann::json& found = std::get<nlohmann::json>(fetched);
        const auto type = found.find("type");
        const bool organisation =
            type != found.end() && type->is_string() && *type == "Organization";
        if (organisation) {
            return list(
                client_.address(fmt::format("/orgs/{}/repos?type=all&{}", account, PER_PAGE)),
                description, "no such account");
        }
        if (client_.has_token()) {
            std::string failure;
            const auto login = own_login(failure);
            if (!login) {
                return failure;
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
                discovery_.left_out.push_back(std::move(repository));
                continue;
            }
            ++count.kept;
            discovery_.repositories.push_back(std::move(repository));
        }
    }

    // Reads every page of the listing at `url`.
    std::optional<std::string> list(std::string url, const std::string& description,
                                    std::string_view not_found) {
        SourceCount count{description};
        PageWalk walk;
        while (true) {
            if (auto endless = walk.enter(url)) {
                return endless;
            }
            auto fetched = client_.fetch(url);
            if (auto* failure = std::get_if<GitHubFailure>(&fetched)) {
                return std::move(failure->reason);
            }
            const Reply& reply = std::get<Reply>(fetched);
            if (auto problem = refusal(reply, not_found)) {
                return problem;
            }
            auto page = parse_repository_page(reply.body);
            if (auto* malformed = std::get_if<MalformedPage>(&page)) {
                return fmt::format("page {}: {}", walk.pages(), malformed->problem);
            }
            auto& repositories = std::get<std::vector<DiscoveredRepository>>(page);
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
            if (auto endless = walk.links_on(empty)) {
                return endless;
            }
            url = *next;
        }
        found_ += count.found;
        discovery_.sources.push_back(std::move(count));
        return std::nullopt;
    }

    const DiscoveryOptions& options_;
    const GitHubClient& client_;
    const DiscoveryProgress& progress_;
    std::optional<std::string> own_login_;
    std::size_t pages_ = 0;
    std::size_t found_ = 0;
    Discovery discovery_;
};

} // namespace

std::variant<Discovery, DiscoveryFailure> discover_repositories(const DiscoveryOptions& options,
                                                                const GitHubClient& client,
                                                                const DiscoveryProgress& progress) {
    return Discoverer(options, client, progress).run();
}

} // namespace core

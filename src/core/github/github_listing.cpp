// SPDX-License-Identifier: MIT
#include "core/github/github_listing.hpp"

#include "core/util/json_teardown.hpp"
#include "core/util/text.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace core {
namespace {

// Whether the member `key` of `repository` is a usable text; why not, if it is not.
Result<void> check_text(const nlohmann::json& repository, const char* key) {
    const auto member = repository.find(key);
    if (member == repository.end() || !member->is_string() ||
        member->get_ref<const std::string&>().empty()) {
        return Error{fmt::format("a repository has no `{}`", key)};
    }
    return {};
}

// Sets `flag` from the member `key` when it is there; why it cannot, if it is not a boolean.
Result<void> read_flag(const nlohmann::json& repository, const char* key, bool& flag) {
    const auto member = repository.find(key);
    if (member == repository.end() || member->is_null()) {
        return {};
    }
    if (!member->is_boolean()) {
        return Error{fmt::format("a repository's `{}` is not true or false", key)};
    }
    flag = member->get<bool>();
    return {};
}

// Whether a link's parameters (`; rel="next"; title="…"`) name `relation`; a rel value may list
// several relation types separated by spaces.
bool names_relation(std::string_view parameters, std::string_view relation) {
    while (!parameters.empty()) {
        const std::size_t separator = parameters.find(';');
        const std::string_view parameter = trim_http_blanks(parameters.substr(0, separator));
        parameters = separator == std::string_view::npos ? std::string_view()
                                                         : parameters.substr(separator + 1);
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos ||
            trim_http_blanks(parameter.substr(0, equals)) != "rel") {
            continue;
        }
        std::string_view relations = trim_http_blanks(parameter.substr(equals + 1));
        if (relations.size() >= 2 && relations.front() == '"' && relations.back() == '"') {
            relations = relations.substr(1, relations.size() - 2);
        }
        while (!relations.empty()) {
            const std::size_t space = relations.find(' ');
            if (relations.substr(0, space) == relation) {
                return true;
            }
            relations =
                space == std::string_view::npos ? std::string_view() : relations.substr(space + 1);
        }
    }
    return false;
}

// Whether a listed name or address is safe to use: GitHub's never hold a space or a control
// character, and here they would reach the log.
Result<void> check_safe_text(std::string_view text, const char* key) {
    const bool unsafe = std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
    if (unsafe) {
        return Error{fmt::format("a repository's `{}` holds a space or a control character", key)};
    }
    return {};
}

// One repository object of a page, or why it cannot be used.
Result<DiscoveredRepository> read_repository(const nlohmann::json& item) {
    for (const char* key : {"name", "clone_url"}) {
        if (auto text = check_text(item, key); !text) {
            return std::move(text).error();
        }
    }
    DiscoveredRepository repository;
    repository.name = item["name"].get<std::string>();
    repository.clone_url = item["clone_url"].get<std::string>();
    if (auto usable = check_listed_names(repository, "name", "clone_url"); !usable) {
        return std::move(usable).error();
    }
    if (const auto full_name = item.find("full_name");
        full_name != item.end() && full_name->is_string()) {
        repository.full_name = full_name->get<std::string>();
    }
    // Only words for people: a null or any other odd value is no reason to drop the repository.
    if (const auto description = item.find("description");
        description != item.end() && description->is_string()) {
        repository.description = description->get<std::string>();
    }
    for (const auto& [key, flag] :
         {std::pair{"private", &repository.is_private}, std::pair{"fork", &repository.fork},
          std::pair{"archived", &repository.archived}}) {
        if (auto read = read_flag(item, key, *flag); !read) {
            return std::move(read).error();
        }
    }
    return repository;
}

} // namespace

Result<void> check_listed_names(const DiscoveredRepository& repository, const char* name_key,
                                const char* clone_key) {
    // The clone address goes to Gitea, which fetches from it: only the web protocols it
    // mirrors from the web are taken from a server's reply.
    if (!starts_with_ignoring_case(repository.clone_url, "https://") &&
        !starts_with_ignoring_case(repository.clone_url, "http://")) {
        return Error{fmt::format("a repository's `{}` is not an http(s) address", clone_key)};
    }
    for (const auto& [key, text] :
         {std::pair{name_key, &repository.name}, std::pair{clone_key, &repository.clone_url}}) {
        if (auto safe = check_safe_text(*text, key); !safe) {
            return std::move(safe).error();
        }
    }
    return {};
}

Result<std::vector<DiscoveredRepository>> parse_listing_page(std::string_view body,
                                                             const ReadListedRepository& read) {
    nlohmann::json page = nlohmann::json::parse(body, nullptr, false);
    const JsonTeardown teardown_page(page);
    if (page.is_discarded()) {
        return Error{"the reply is not JSON"};
    }
    if (!page.is_array()) {
        return Error{"the reply is not a list of repositories"};
    }
    std::vector<DiscoveredRepository> repositories;
    repositories.reserve(page.size());
    for (const nlohmann::json& item : page) {
        if (!item.is_object()) {
            return Error{"an entry of the list is not a repository"};
        }
        auto repository = read(item);
        if (!repository) {
            return std::move(repository).error();
        }
        repositories.push_back(std::move(repository).value());
    }
    return repositories;
}

Result<std::vector<DiscoveredRepository>> parse_repository_page(std::string_view body) {
    return parse_listing_page(body, read_repository);
}

// Written by hand: the header is a comma-separated list of `<URL>; param=value` links (RFC 8288)
// and no library in use parses it. URLs hold no '>' and GitHub's parameters no quoted commas.
std::optional<std::string> linked_page(std::string_view link_header, std::string_view relation) {
    while (!link_header.empty()) {
        const std::size_t open = link_header.find('<');
        const std::size_t close = link_header.find('>', open);
        if (open == std::string_view::npos || close == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view target = link_header.substr(open + 1, close - open - 1);
        const std::string_view rest = link_header.substr(close + 1);
        const std::size_t next_link = rest.find('<');
        // The parameters end at the comma before the next link.
        std::string_view parameters = rest.substr(0, next_link);
        parameters = parameters.substr(0, parameters.rfind(','));
        if (names_relation(parameters, relation)) {
            return std::string(target);
        }
        link_header =
            next_link == std::string_view::npos ? std::string_view() : rest.substr(next_link);
    }
    return std::nullopt;
}

std::optional<std::string> next_page_link(std::string_view link_header) {
    return linked_page(link_header, "next");
}

std::optional<std::string> last_page_link(std::string_view link_header) {
    return linked_page(link_header, "last");
}

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/forges/forge_listing.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace core {
namespace {

// The text member `key` of `item`, which must be there and not empty.
Result<std::string> required_text(const nlohmann::json& item, const char* key) {
    const auto member = item.find(key);
    if (member == item.end() || !member->is_string() ||
        member->get_ref<const std::string&>().empty()) {
        return Error{fmt::format("a repository has no `{}`", key)};
    }
    return member->get<std::string>();
}

// The text member `key` when it is one, else empty: words for people, whose odd value is no
// reason to drop the repository.
std::string optional_text(const nlohmann::json& item, const char* key) {
    const auto member = item.find(key);
    return member != item.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// The boolean member `key`, false when absent or null; why not, if it is something else.
Result<bool> flag(const nlohmann::json& item, const char* key) {
    const auto member = item.find(key);
    if (member == item.end() || member->is_null()) {
        return false;
    }
    if (!member->is_boolean()) {
        return Error{fmt::format("a repository's `{}` is not true or false", key)};
    }
    return member->get<bool>();
}

Result<DiscoveredRepository> read_gitlab_project(const nlohmann::json& item) {
    auto name = required_text(item, "path");
    if (!name) {
        return std::move(name).error();
    }
    auto clone_url = required_text(item, "http_url_to_repo");
    if (!clone_url) {
        return std::move(clone_url).error();
    }
    auto archived = flag(item, "archived");
    if (!archived) {
        return std::move(archived).error();
    }
    const auto forked_from = item.find("forked_from_project");
    DiscoveredRepository repository{
        .name = std::move(name).value(),
        .full_name = optional_text(item, "path_with_namespace"),
        .clone_url = std::move(clone_url).value(),
        // Internal projects are seen by every user of the server, not by the world; and a
        // listing that says nothing is taken as the narrower.
        .is_private = optional_text(item, "visibility") != "public",
        .fork = forked_from != item.end() && !forked_from->is_null(),
        .archived = *archived,
        .description = optional_text(item, "description"),
    };
    if (auto usable = check_listed_names(repository, "path", "http_url_to_repo"); !usable) {
        return std::move(usable).error();
    }
    return repository;
}

Result<DiscoveredRepository> read_gitea_repository(const nlohmann::json& item) {
    auto name = required_text(item, "name");
    if (!name) {
        return std::move(name).error();
    }
    auto clone_url = required_text(item, "clone_url");
    if (!clone_url) {
        return std::move(clone_url).error();
    }
    DiscoveredRepository repository{.name = std::move(name).value(),
                                    .full_name = optional_text(item, "full_name"),
                                    .clone_url = std::move(clone_url).value(),
                                    .description = optional_text(item, "description")};
    for (const auto& [key, target] :
         {std::pair{"private", &repository.is_private}, std::pair{"fork", &repository.fork},
          std::pair{"archived", &repository.archived}}) {
        auto read = flag(item, key);
        if (!read) {
            return std::move(read).error();
        }
        *target = *read;
    }
    auto internal = flag(item, "internal");
    if (!internal) {
        return std::move(internal).error();
    }
    // Seen by every signed-in user of the server: not the world's to read.
    repository.is_private = repository.is_private || *internal;
    if (auto usable = check_listed_names(repository, "name", "clone_url"); !usable) {
        return std::move(usable).error();
    }
    return repository;
}

} // namespace

Result<std::vector<DiscoveredRepository>> parse_gitlab_page(std::string_view body) {
    return parse_listing_page(body, read_gitlab_project);
}

Result<std::vector<DiscoveredRepository>> parse_gitea_page(std::string_view body) {
    return parse_listing_page(body, read_gitea_repository);
}

} // namespace core

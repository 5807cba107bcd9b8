// SPDX-License-Identifier: MIT
#include "core/gitea/migration_request.hpp"

#include "core/gitea/repository_name.hpp"
#include "core/util/text.hpp"

#include <utility>

namespace core {
namespace {

// The description as the mirror gets it: words for people, so one that is not valid UTF-8 (which
// a JSON body cannot carry) is left out rather than the mirror refused.
std::string shown_description(std::string_view description) {
    if (!is_valid_utf8(description)) {
        return {};
    }
    return std::string(first_characters(description, MAX_DESCRIPTION_CHARACTERS));
}

} // namespace

const std::optional<std::string>& MigrationRequest::auth_token() const {
    static const std::optional<std::string> none;
    return sends_github_token ? terms->github_token : none;
}

std::optional<std::string_view> MigrationTerms::name_holder() const {
    // An empty owner is sent as none, so the token's user owns the mirror.
    if (owner && !owner->empty()) {
        return *owner;
    }
    if (token_login && !token_login->empty()) {
        return *token_login;
    }
    return std::nullopt;
}

std::optional<std::string_view> MigrationRequest::name_holder() const {
    return terms->name_holder();
}

MigrationRequest plan_migration(std::string clone_url, std::shared_ptr<const MigrationTerms> terms,
                                bool private_mirror, bool sends_github_token,
                                std::chrono::seconds mirror_interval,
                                std::string_view description) {
    std::string name = repository_name(clone_url);
    return MigrationRequest{.clone_url = std::move(clone_url),
                            .repo_name = std::move(name),
                            .private_mirror = private_mirror,
                            .sends_github_token = sends_github_token,
                            .mirror_interval = mirror_interval,
                            .description = shown_description(description),
                            .terms = std::move(terms)};
}

} // namespace core

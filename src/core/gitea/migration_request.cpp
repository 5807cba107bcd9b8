// SPDX-License-Identifier: MIT
#include "core/gitea/migration_request.hpp"

#include "core/gitea/repository_name.hpp"
#include "core/util/text.hpp"

#include <utility>

namespace core {
namespace {

// The description as the mirror gets it: words for people, so one that is not valid UTF-8 (which
// a JSON body cannot carry) is left out rather than the mirror refused.
std::string_view shown_description(std::string_view description) {
    // Checked before the cut, so first_characters only ever counts characters in valid UTF-8.
    if (!is_valid_utf8(description)) {
        return {};
    }
    return first_characters(description, MAX_DESCRIPTION_CHARACTERS);
}

} // namespace

const std::optional<std::string>& MigrationRequest::auth_token() const {
    // Static because the function returns a reference: a local empty optional would be gone by the
    // time the caller reads it. The other branch refers into `terms`, so that reference lasts no
    // longer than the terms do.
    static const std::optional<std::string> none;
    return sends_source_token ? terms->source_token : none;
}

// The view points into this object's own strings and must not outlive it.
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

MigrationRequest plan_migration(TextPair url_and_description,
                                std::shared_ptr<const MigrationTerms> terms, bool private_mirror,
                                bool sends_source_token, std::chrono::seconds mirror_interval) {
    const std::string_view url = url_and_description.first();
    const std::string name = repository_name(url);
    const std::string_view description = shown_description(url_and_description.second());
    // Any occurrence would serve, since repo_name() only cuts these characters out of the block
    // again.
    const std::size_t in_url = url.rfind(name);
    MigrationRequest request;
    request.name_size_ = static_cast<std::uint32_t>(name.size());
    // Equal sizes mean shown_description neither dropped nor shortened the text, so the block can
    // be taken over as it is.
    if (in_url != std::string_view::npos &&
        description.size() == url_and_description.second().size()) {
        request.name_offset_ = static_cast<std::uint32_t>(in_url);
        // `url` and `description` look into this argument and are not used after the move; the
        // request keeps offsets, which stay right wherever the text ends up.
        request.text_ = std::move(url_and_description);
    } else if (in_url != std::string_view::npos) {
        request.name_offset_ = static_cast<std::uint32_t>(in_url);
        request.text_ = TextPair(url, description);
    } else {
        // The name goes right behind the URL. With a URL of 20 characters and a name of 4, the
        // offset is 20 and description() starts at max(20, 24) = 24; a name inside the URL at 15
        // gives max(20, 19) = 20.
        request.name_offset_ = static_cast<std::uint32_t>(url.size());
        request.text_ = TextPair(url, name + std::string(description));
    }
    request.private_mirror = private_mirror;
    request.sends_source_token = sends_source_token;
    request.mirror_interval = mirror_interval;
    request.terms = std::move(terms);
    return request;
}

MigrationRequest plan_migration(std::string_view clone_url,
                                std::shared_ptr<const MigrationTerms> terms, bool private_mirror,
                                bool sends_source_token, std::chrono::seconds mirror_interval,
                                std::string_view description) {
    return plan_migration(TextPair(clone_url, description), std::move(terms), private_mirror,
                          sends_source_token, mirror_interval);
}

} // namespace core

// SPDX-License-Identifier: MIT
#include "tests/support/fake_gitea_objects.hpp"

namespace testsupport::gitea {

namespace {

using Json = nlohmann::ordered_json;

// The slash is added unconditionally, so base has to come without one at its end.
std::string joined(std::string_view base, std::string_view path) {
    std::string url(base);
    url += '/';
    url += path;
    return url;
}

} // namespace

// The id of the owner is passed in, as the owner is taken from the repository by name alone. Json
// is the ordered kind here, so members are written in the order listed.
Json repository_object(const HeldRepository& repository, std::size_t owner_id,
                       std::string_view base) {
    const std::string full_name = repository.full_name();
    return Json{
        {"id", repository.id},
        {"owner", user_object(repository.owner, owner_id, base)},
        {"name", repository.name},
        {"full_name", full_name},
        {"empty", repository.empty},
        {"private", repository.is_private},
        {"mirror", repository.mirror},
        {"size", repository.size},
        {"html_url", joined(base, full_name)},
        {"clone_url", joined(base, full_name + ".git")},
        {"original_url", repository.original_url},
        {"archived", repository.archived},
        {"mirror_interval", repository.mirror_interval},
        {"mirror_updated", repository.mirror_updated},
        {"created_at",
         repository.created_at ? gitea_time(*repository.created_at) : std::string(kGiteaZeroTime)},
    };
}

// Also nested as the "owner" of repository_object, so a member added here appears in each
// repository as well.
Json user_object(std::string_view login, std::size_t id, std::string_view base) {
    return Json{{"id", id},
                {"login", login},
                {"login_name", ""},
                {"full_name", ""},
                {"html_url", joined(base, login)},
                {"visibility", "public"}};
}

// Carries the same name under both "name" and "username", and unlike user_object lets the caller
// set the visibility.
Json organisation_object(std::string_view name, std::size_t id, std::string_view base,
                         std::string_view visibility) {
    return Json{{"id", id},
                {"name", name},
                {"username", name},
                {"full_name", ""},
                {"website", ""},
                {"visibility", visibility},
                {"avatar_url", joined(base, "avatars/" + std::string(name))}};
}

std::string without_credentials(std::string_view clone_addr) {
    const std::size_t scheme_end = clone_addr.find("://");
    // An address without "://", such as "git@host:repo", is returned whole, its user included.
    if (scheme_end == std::string_view::npos) {
        return std::string(clone_addr);
    }
    const std::size_t authority = scheme_end + 3;
    const std::size_t path = clone_addr.find_first_of("/?#", authority);
    const std::size_t at = clone_addr.substr(0, path).rfind('@');
    // An '@' ahead of the authority belongs to the text before "://" and must not be cut at.
    if (at == std::string_view::npos || at < authority) {
        return std::string(clone_addr);
    }
    return std::string(clone_addr.substr(0, authority)) + std::string(clone_addr.substr(at + 1));
}

} // namespace testsupport::gitea

// SPDX-License-Identifier: MIT
#pragma once
// Repository, User and Organization objects: the JSON a real Gitea's API answers with, made
// from what a fake Gitea holds, with the members clients read.

#include "tests/support/held_repositories.hpp"

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace testsupport::gitea {

// `base` is the server's root URL, as links in the objects start with it.
[[nodiscard]] nlohmann::ordered_json repository_object(const HeldRepository& repository,
                                                       std::size_t owner_id, std::string_view base);
[[nodiscard]] nlohmann::ordered_json user_object(std::string_view login, std::size_t id,
                                                 std::string_view base);
[[nodiscard]] nlohmann::ordered_json organisation_object(std::string_view name, std::size_t id,
                                                         std::string_view base,
                                                         std::string_view visibility = "public");

// `clone_addr` without the user and password of its authority, as Gitea keeps `original_url`.
[[nodiscard]] std::string without_credentials(std::string_view clone_addr);

} // namespace testsupport::gitea

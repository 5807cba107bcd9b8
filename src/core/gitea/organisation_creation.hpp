// SPDX-License-Identifier: MIT
#pragma once

// The organisation --create-owners asks Gitea for (POST /api/v1/orgs), and Gitea's answer judged.

#include "core/net/http_transport.hpp"
#include "core/util/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// How an organisation made for the run's mirrors shows itself: private unless every repository
// it is to hold is public.
enum class OrganisationVisibility : std::uint8_t { public_visibility, private_visibility };

// Gitea's word for `visibility`: "public" or "private".
[[nodiscard]] std::string_view visibility_name(OrganisationVisibility visibility);

// The body of POST /api/v1/orgs: {"username":NAME,"visibility":…}.
[[nodiscard]] std::string organisation_body(std::string_view name,
                                            OrganisationVisibility visibility);

// Whether Gitea created the organisation (201), or why not on one line, outside text escaped:
// the status and Gitea's message (a 403 when the token's user may not create organisations, a
// 422 for a name that exists or that it refuses), or what kept the request from a reply.
[[nodiscard]] Result<void> judge_organisation_creation(const TransferResult& answer);

} // namespace core

// SPDX-License-Identifier: MIT
// What a real Gitea checks in `POST /api/v1/orgs` before it creates the organisation, with its
// statuses and messages (facts in /work/shared/forges/README.md), in its order; whether the name
// is taken is the server's to tell.
#pragma once

#include "tests/support/fake_gitea.hpp"
#include "tests/support/fake_gitea_checks.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace testsupport::gitea {

// The organisation a request asks for.
struct OrganisationRequest {
    std::string name;
    // "public" when the request names none.
    std::string visibility;
};

// The request's organisation, or the first refusal the real server would give it before it
// looks for the name: the credentials and the write:organization scope, the body's binding
// (`[UserName]: Required`, `[UserName]: UsernameError`, `[UserName]: MaxSize`,
// `[Visibility]: In`), 403 when the token's user may not create organisations, then the names
// Gitea reserves.
[[nodiscard]] std::variant<OrganisationRequest, Refusal>
check_organisation(std::string_view authorization, std::string_view content_type,
                   const std::string& body, const FakeGiteaOptions& options);

} // namespace testsupport::gitea

// SPDX-License-Identifier: MIT
#include "core/gitea/organisation_creation.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Covers both ends of creating an organisation: the JSON body that is sent and the judgement of
// what comes back. organisation_body() must escape the name, so a quote in it cannot end the
// string early. judge_organisation_creation() succeeds on the 201 and otherwise gives an error
// that starts with the status, or with "no reply" when none arrived.
TEST(OrganisationCreation, asks_for_the_name_and_its_visibility) {
    EXPECT_EQ(
        core::organisation_body("mirror-octo", core::OrganisationVisibility::public_visibility),
        R"({"username":"mirror-octo","visibility":"public"})");
    EXPECT_EQ(core::organisation_body("m\"x", core::OrganisationVisibility::private_visibility),
              R"({"username":"m\"x","visibility":"private"})");
}

// The refusal joins the status with Gitea's message, or with the raw body when it is not JSON; an
// empty body leaves the bare "500". The escape byte in the 502 page must come out as the visible
// text \x1b.
TEST(OrganisationCreation, judges_what_gitea_answers) {
    // The answer, and the refusal ("" when created).
    const std::vector<std::pair<core::TransferResult, std::string>> cases = {
        {core::Reply{.status_code = 201, .body = R"({"id":7,"username":"m"})"}, ""},
        {core::Reply{.status_code = 422, .body = R"({"message":"user already exists [name: m]"})"},
         "422: user already exists [name: m]"},
        {core::Reply{.status_code = 422, .body = R"({"message":"[UserName]: UsernameError"})"},
         "422: [UserName]: UsernameError"},
        {core::Reply{.status_code = 403,
                     .body = R"({"message":"Create organization not allowed"})"},
         "403: Create organization not allowed"},
        {core::Reply{.status_code = 502, .body = "<html>Bad\x1b[31m gateway</html>"},
         "502: <html>Bad\\x1b[31m gateway</html>"},
        {core::Reply{.status_code = 500, .body = ""}, "500"},
        {core::TransportError{.request_sent = true, .description = "Operation timed out"},
         "no reply: Operation timed out"},
    };
    for (const auto& [answer, refusal] : cases) {
        const core::Result<void> judged = core::judge_organisation_creation(answer);
        // error() is read only when the judgement failed; success is compared as an empty string.
        EXPECT_EQ(judged ? "" : judged.error().message, refusal) << refusal;
    }
}

} // namespace

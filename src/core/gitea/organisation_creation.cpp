// SPDX-License-Identifier: MIT
#include "core/gitea/organisation_creation.hpp"

#include "core/gitea/error_message.hpp"
#include "core/util/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace core {
namespace {

// Builds the request body that creates an organisation and turns the answer into success or a
// one-line error. A reply's error line starts with its status, followed by Gitea's message or,
// failing that, the start of the body.
constexpr long CREATED = 201;

// What is shown of a body that is not Gitea's, on the run's one error line.
constexpr std::size_t SHOWN_BODY = 200;

} // namespace

std::string_view visibility_name(OrganisationVisibility visibility) {
    return visibility == OrganisationVisibility::public_visibility ? "public" : "private";
}

std::string organisation_body(std::string_view name, OrganisationVisibility visibility) {
    // The replace handler puts a substitute character for invalid UTF-8 in the name, where dump
    // would throw by default; -1 keeps the JSON on one line.
    return nlohmann::json{{"username", name}, {"visibility", visibility_name(visibility)}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<void> judge_organisation_creation(const TransferResult& answer) {
    if (!answer) {
        return Error{
            fmt::format("no reply: {}", escape_control_characters(answer.error().description))};
    }
    if (answer->status_code == CREATED) {
        return {};
    }
    const std::string said =
        gitea_message(answer->body)
            .value_or(std::string(first_characters(trim_http_blanks(answer->body), SHOWN_BODY)));
    // Trimmed here too because Gitea's own message has not been; one of blanks alone leaves just
    // the status.
    const std::string_view trimmed = trim_http_blanks(said);
    if (trimmed.empty()) {
        return Error{fmt::format("{}", answer->status_code)};
    }
    return Error{fmt::format("{}: {}", answer->status_code, escape_control_characters(trimmed))};
}

} // namespace core

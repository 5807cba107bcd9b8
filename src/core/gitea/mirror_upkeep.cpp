// SPDX-License-Identifier: MIT
#include "core/gitea/mirror_upkeep.hpp"

#include "core/gitea/error_message.hpp"
#include "core/util/go_duration.hpp"
#include "core/util/text.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace core {

MirrorCall judge_mirror_call(const TransferResult& result) {
    if (!result) {
        return {.reason = result.error().description};
    }
    const std::string_view body = trim_http_blanks(result->body);
    if (result->status_code == MIRROR_CALL_DONE) {
        // Gitea answers a sync with nothing and an interval change with the repository; a page
        // (a proxy's, a login form's) says the request never reached it.
        if (body.empty() || nlohmann::json::accept(body)) {
            return {.status_code = MIRROR_CALL_DONE};
        }
        return {.status_code = MIRROR_CALL_DONE, .reason = std::string(NOT_GITEA_S_REPLY)};
    }
    // Gitea's error bodies say why in their `message`; anything else speaks for itself.
    if (std::optional<std::string> said = gitea_message(result->body)) {
        return {.status_code = result->status_code, .reason = std::move(*said)};
    }
    return {.status_code = result->status_code, .reason = std::string(body)};
}

std::string interval_change_body(std::chrono::seconds interval) {
    return fmt::format(R"({{"mirror_interval":"{}"}})", go_duration_text(interval));
}

} // namespace core

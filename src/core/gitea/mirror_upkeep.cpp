// SPDX-License-Identifier: MIT
#include "core/gitea/mirror_upkeep.hpp"

#include "core/gitea/error_message.hpp"
#include "core/util/go_duration.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

namespace core {

MirrorCall judge_mirror_call(const TransferResult& result) {
    if (!result) {
        return {.reason = result.error().description};
    }
    if (result->status_code == MIRROR_CALL_DONE) {
        return {.status_code = MIRROR_CALL_DONE};
    }
    // Gitea's error bodies say why in their `message`; anything else speaks for itself.
    if (std::optional<std::string> said = gitea_message(result->body)) {
        return {.status_code = result->status_code, .reason = std::move(*said)};
    }
    std::string_view text = result->body;
    while (text.ends_with('\n') || text.ends_with('\r')) {
        text.remove_suffix(1);
    }
    return {.status_code = result->status_code, .reason = std::string(text)};
}

std::string interval_change_body(std::chrono::seconds interval) {
    return fmt::format(R"({{"mirror_interval":"{}"}})", go_duration_text(interval));
}

} // namespace core

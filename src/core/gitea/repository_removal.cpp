// SPDX-License-Identifier: MIT
#include "core/gitea/repository_removal.hpp"

#include "core/gitea/error_message.hpp"
#include "core/util/text.hpp"

namespace core {
namespace {

// Sorts the reply to a removal into one of four answers by its status alone; the body supplies the
// reason and never changes the answer.
constexpr long NO_CONTENT = 204;
constexpr long FORBIDDEN = 403;
constexpr long NOT_FOUND = 404;

} // namespace

Removal judge_removal(const TransferResult& result) {
    if (!result) {
        // The defaults fill in the rest: failed, with status 0.
        return {.reason = result.error().description};
    }
    const long status = result->status_code;
    if (status == NO_CONTENT) {
        return {.answer = Removal::Answer::removed, .status_code = status};
    }
    // Any status but 204, 403 and 404 ends as failed, even a 200.
    const Removal::Answer answer = status == FORBIDDEN   ? Removal::Answer::refused
                                   : status == NOT_FOUND ? Removal::Answer::absent
                                                         : Removal::Answer::failed;
    // Gitea's error bodies say why in their `message`; anything else speaks for itself.
    return {.answer = answer,
            .status_code = status,
            .reason =
                gitea_message(result->body).value_or(std::string(trim_http_blanks(result->body)))};
}

} // namespace core

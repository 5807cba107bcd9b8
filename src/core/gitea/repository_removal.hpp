// SPDX-License-Identifier: MIT
#pragma once

// Removal and judge_removal: what Gitea answered the removal of a repository, which ferolan asks
// for only for the empty repository a failed migration left.

#include "core/net/http_transport.hpp"

#include <string>

namespace core {

// Gitea's answer to `DELETE /api/v1/repos/{owner}/{name}`.
struct Removal {
    enum class Answer {
        // 204: the repository is gone.
        removed,
        // 403: the token's user does not own the repository, so may not remove it.
        refused,
        // 404: nothing held the name any more.
        absent,
        // Another status, or no reply: whether it is gone is not known.
        failed,
    };
    Answer answer = Answer::failed;
    // The reply's status; 0 when there was no reply.
    long status_code = 0;
    // Why it was not removed, raw text: Gitea's `message` (else the body), or the transport
    // error. Empty when it was.
    std::string reason{};

    [[nodiscard]] bool gone() const noexcept {
        return answer == Answer::removed || answer == Answer::absent;
    }
};

// What `result`, the reply to a removal, says.
[[nodiscard]] Removal judge_removal(const TransferResult& result);

} // namespace core

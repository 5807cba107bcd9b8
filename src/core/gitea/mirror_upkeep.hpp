// SPDX-License-Identifier: MIT
#pragma once

// MirrorCall and judge_mirror_call: what Gitea answered a request that keeps a mirror it already
// holds up to date (a sync now, a new interval), and the parts of those requests.

#include "core/net/http_transport.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace core {

// The status of a sync queued or an interval changed.
inline constexpr long MIRROR_CALL_DONE = 200;

// What Gitea answers a sync of a repository that is not a mirror (a migration's shell and one
// still running included), as its `message`; the same 400 also says "Mirror feature is disabled".
inline constexpr long SYNC_REFUSED = 400;
inline constexpr std::string_view NOT_A_MIRROR = "Repository is not a mirror";

// Gitea's answer to one request that keeps a mirror up.
struct MirrorCall {
    // The reply's status; 0 when there was no reply.
    long status_code = 0;
    // Why it was not done, raw text: Gitea's `message` (else the body), or the transport error.
    // Empty when it was done, or when a reply that was not said nothing.
    std::string reason{};

    [[nodiscard]] bool done() const noexcept {
        return status_code == MIRROR_CALL_DONE && reason.empty();
    }
    // Whether Gitea refused a sync because the repository under the name is no mirror.
    [[nodiscard]] bool not_a_mirror() const noexcept {
        return status_code == SYNC_REFUSED && reason == NOT_A_MIRROR;
    }
};

// The reason of a 200 whose body is not Gitea's (nothing, or JSON).
inline constexpr std::string_view NOT_GITEA_S_REPLY = "the reply is not Gitea's";

// What `result` says of the request it answers: done on a 200 from Gitea alone; the reason, its
// blanks trimmed, may be empty (a reply that says nothing).
[[nodiscard]] MirrorCall judge_mirror_call(const TransferResult& result);

// The PATCH body that sets a mirror's interval: {"mirror_interval":"8h0m0s"}.
[[nodiscard]] std::string interval_change_body(std::chrono::seconds interval);

} // namespace core

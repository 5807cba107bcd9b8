// SPDX-License-Identifier: MIT
#pragma once

// RunRefusal: Gitea refusing the whole run, as one reply showed it, and `refusal_record`, the
// one record of the early stop that follows.

#include <cstddef>
#include <optional>
#include <string>

namespace core {

// A reply that says every other request of the run would be refused the same way, because it
// depends only on the token, the owner or the server's settings.
struct RunRefusal {
    // What Gitea refused: "the token", "the group" or "the migration"; "the server" when it
    // could not be reached.
    std::string what;
    // Gitea's reason, on one line, without a final full stop; empty when it gave none. For a
    // server that could not be reached, libcurl's.
    std::string reason;
    // The status of the reply that refused; nothing when there was none.
    std::optional<long> status{};
    // The server's address as a record shows it, when it could not be reached.
    std::optional<std::string> server_url{};
};

// The one record of an early stop, e.g. "Gitea refused the token: token is required. 990
// repositories were not attempted.", or "Gitea refused the migration (status 403) without
// giving a reason. …" when the reply gave none, or "The Gitea server at URL cannot be reached:
// REASON. …" when it could not be reached.
[[nodiscard]] std::string refusal_record(const RunRefusal& refusal, std::size_t not_attempted);

} // namespace core

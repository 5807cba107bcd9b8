// SPDX-License-Identifier: MIT
#pragma once

// DestinationCheck and check_destination: whether the token and the owner are good, asked of
// the server before the first migration, so a wrong one costs one request instead of a run.

#include "core/net/http_transport.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace core {

// What the check found.
struct DestinationCheck {
    enum class Verdict {
        // The token works, and the owner, when named, exists.
        ready,
        // The server could not say (a missing read scope, an odd reply): the run goes on
        // unchecked, as the migrations themselves may still get through.
        skipped,
        // 401: the server does not take the token.
        token_refused,
        // Neither a user nor an organisation of an owner's name exists (404 twice).
        owner_missing,
        // No request reached the server within the retry time.
        unreachable,
    };
    Verdict verdict = Verdict::skipped;
    // The token's user, whenever the server said it, whatever the verdict.
    std::optional<std::string> token_login{};
    // Empty when ready. Otherwise why, on one line, outside text escaped: the status and
    // Gitea's message of a refusal, what kept the check from an answer, libcurl's reason.
    std::string detail{};
    // The owners found neither as a user nor as an organisation, in the order asked: those of
    // owner_missing.
    std::vector<std::string> missing{};
};

// A GET of a route under `/api/v1/` (such as "user") with the run's credentials.
using ApiGet = std::function<TransferResult(const std::string& route)>;

// How long a server that no request reaches is tried again, and how the pauses are taken.
struct UnreachableRetry {
    // The pauses and tries together end within it; zero tries once.
    std::chrono::milliseconds time{0};
    std::function<std::chrono::steady_clock::time_point()> now = &std::chrono::steady_clock::now;
    std::function<void(std::chrono::milliseconds)> pause;
    // Told once per check, with libcurl's reason (outside text escaped), before the first pause:
    // the server is out of reach and is about to be tried again. May be empty.
    std::function<void(const std::string& reason)> retrying{};
};

// GET user, then for an `owner` users/{owner} and, when 404, orgs/{owner}. Only a 401 and an
// owner found in neither refuse; a request that never reached the server is tried again with
// growing pauses within `retry.time`; anything else skips the rest of the check.
[[nodiscard]] DestinationCheck check_destination(const ApiGet& get,
                                                 const std::optional<std::string>& owner,
                                                 const UnreachableRetry& retry);

// The same for every one of `owners` (each once), each in turn: owner_missing names all those
// found in neither, once every owner was asked; any other end of one owner's check ends it all.
[[nodiscard]] DestinationCheck check_destination(const ApiGet& get,
                                                 const std::vector<std::string>& owners,
                                                 const UnreachableRetry& retry);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

#include "core/run/run_refusal.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace core {

// What became of one mirror-list entry.
enum class OutcomeKind {
    // The server answered 201 with the new repository's record.
    created,
    // The server answered 409: a repository of that name is already there.
    already_exists,
    // The server, or ferolan before sending, turned the request down (other 3xx and 4xx).
    refused,
    // The server answered 5xx.
    server_error,
    // The request never reached the server: name resolution, refused connection, TLS failure.
    unreachable,
    // The request may have reached the server but no usable reply came back (time-out, cut
    // connection, a success that names no repository): the server may still create it.
    unknown,
    // No request was made for the entry.
    not_started,
};

// The outcome of one entry and the text of its log record.
struct Outcome {
    std::string url{};
    // The repository name derived from the URL.
    std::string name{};
    OutcomeKind kind = OutcomeKind::not_started;
    // The reply's HTTP status; 0 when there was no reply.
    long status_code = 0;
    // The text of the entry's log record, exactly as it is written.
    std::string record{};
    // Why it did not end created, in the server's or libcurl's own words: the `message` member
    // of Gitea's error body (else the body), or the transport error. Raw text, not escaped. The
    // report's `message` field.
    std::string reason{};
    // The created repository's full name, as the server gave it (raw text).
    std::string full_name{};
    // Set when the reply refuses the whole run, not just this repository: judged with the
    // reply, so that whoever records the outcome need not know Gitea's rules.
    std::optional<RunRefusal> run_refusal{};
};

// The kind as the report writes it: "created", "already_exists", … "not_started".
[[nodiscard]] std::string_view outcome_kind_name(OutcomeKind kind) noexcept;

// Writes the one log record of `outcome`: INFO for a created repository, ERROR for the rest.
// Entries that were not started have no record of their own.
void log_outcome(const Outcome& outcome);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// OutcomeKind and OUTCOME_KINDS: what can become of an entry, and how the log, the report and
// the summary tell each kind, in one table so that a new kind is added in one place.

#include "core/util/enum_table.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace core {

// What became of one mirror-list entry. The values index OUTCOME_KINDS and Tally's counts.
enum class OutcomeKind {
    // The server answered 201 with the new repository's record.
    created,
    // The server answered 409: a repository of that name is already there, and what it is
    // could not be told.
    already_exists,
    // The server answered 409, and a mirror of the same source holds the name.
    already_mirrored,
    // The server answered 409, and another repository holds the name: another source's mirror
    // or one that is not a mirror.
    name_taken,
    // Gitea holds a mirror of the same source whose migration had not finished when ferolan
    // stopped asking: not a failure, and not done yet.
    being_migrated,
    // Gitea holds the empty repository a failed migration of the same source left, which it never
    // removes and which answers every later migration of the name with 409: not done.
    leftover,
    // The request ended without a usable reply, and Gitea was then found to hold nothing under
    // the name: sending it again is safe.
    not_created,
    // The server, or ferolan before sending, turned the request down (other 3xx and 4xx).
    refused,
    // The server answered 5xx.
    server_error,
    // The request never reached the server: name resolution, refused connection, TLS failure.
    unreachable,
    // The request may have reached the server but no usable reply came back (time-out, cut
    // connection, a success that names no repository): the server may still create it.
    unknown,
    // Never sent: private on GitHub, its clone address on another host than the one the GitHub
    // token goes to. Its record is the discovery's.
    left_out,
    // No request was made for the entry. Stays last: OUTCOME_KIND_COUNT counts up to it.
    not_started,
};

inline constexpr std::size_t OUTCOME_KIND_COUNT =
    static_cast<std::size_t>(OutcomeKind::not_started) + 1;

// Where the log writes an entry's record.
enum class RecordLevel {
    info,
    error,
    // The entry has no record of its own.
    none,
};

// How one kind is told and counted.
struct KindTraits {
    OutcomeKind kind;
    // The report's `outcome` field: "created", "already_exists", … "not_started".
    std::string_view report_name;
    // The summary's words, in its count line and before each entry it lists.
    std::string_view summary_words;
    RecordLevel level;
    // Whether the entry's repository is there on the server: the summary does not list it.
    bool done;
    // Whether the count line shows the kind when no entry has it: those added later are
    // shown only when they occur, so the line of a run without them stays as it was.
    bool counted_when_none = true;
};

// In the enum's order, which is also the order of the summary's count line.
inline constexpr std::array<KindTraits, OUTCOME_KIND_COUNT> OUTCOME_KINDS{{
    {OutcomeKind::created, "created", "created", RecordLevel::info, true},
    {OutcomeKind::already_exists, "already_exists", "already existed", RecordLevel::error, true},
    {OutcomeKind::already_mirrored, "already_mirrored", "already mirrored", RecordLevel::error,
     true, false},
    {OutcomeKind::name_taken, "name_taken", "name taken", RecordLevel::error, false, false},
    {OutcomeKind::being_migrated, "being_migrated", "being migrated", RecordLevel::info, false,
     false},
    {OutcomeKind::leftover, "leftover", "left by a failed migration", RecordLevel::error, false,
     false},
    {OutcomeKind::not_created, "not_created", "not created", RecordLevel::error, false, false},
    {OutcomeKind::refused, "refused", "refused", RecordLevel::error, false},
    {OutcomeKind::server_error, "server_error", "server error", RecordLevel::error, false},
    {OutcomeKind::unreachable, "unreachable", "unreachable", RecordLevel::error, false},
    {OutcomeKind::unknown, "unknown", "unknown outcome", RecordLevel::error, false},
    {OutcomeKind::left_out, "left_out", "left out", RecordLevel::none, false, false},
    {OutcomeKind::not_started, "not_started", "not started", RecordLevel::none, false},
}};

static_assert(rows_in_enum_order(OUTCOME_KINDS, &KindTraits::kind),
              "OUTCOME_KINDS holds one row per kind, in the enum's order");

[[nodiscard]] constexpr const KindTraits& kind_traits(OutcomeKind kind) noexcept {
    return OUTCOME_KINDS[static_cast<std::size_t>(kind)];
}

} // namespace core

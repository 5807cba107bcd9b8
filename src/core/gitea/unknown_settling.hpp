// SPDX-License-Identifier: MIT
#pragma once

// judge_lookup_after_unknown: what a lookup of the name says became of a migration request that
// ended without a usable reply, since Gitea goes on cloning after its client or a proxy gave up.

#include "core/gitea/held_repository.hpp"
#include "core/outcome/outcome.hpp"

#include <chrono>
#include <optional>

namespace core {

// How a lookup settles `outcome`, when one can: after_no_reply (a time-out, a cut or closed
// connection), after_unreadable_reply (a success that names no repository), after_502 (503,
// 504: a proxy's answer while Gitea may go on); nothing for any other outcome, which a lookup
// cannot settle, and for one memory did not suffice to make.
[[nodiscard]] std::optional<Settling> unknown_settling(const Outcome& outcome) noexcept;

// What one lookup says of `unknown` (an outcome unknown_settling() accepts, `settled` its value).
// Each verdict but cannot_tell comes with a new outcome, judged anew.
struct UnknownJudgement {
    enum class Verdict {
        // Final: the outcome is what the entry became (created, name_taken, or leftover: the
        // empty repository of a failed migration older than the leftover age).
        settled,
        // A mirror of the same source whose migration goes on: ask again; the outcome
        // (being_migrated) is the entry's when the time ends first.
        being_migrated,
        // Nothing holds the name: final only once a later lookup says so again, since the
        // repository appears only when Gitea has begun; the outcome is not_created.
        not_held,
        // The lookup could not tell, or the mirror does not say its source: ask again; the
        // outcome is the entry as it was.
        cannot_tell,
    };
    Verdict verdict = Verdict::cannot_tell;
    Outcome outcome{};
};

[[nodiscard]] UnknownJudgement judge_lookup_after_unknown(const Outcome& unknown, Settling settled,
                                                          const HeldLookup& lookup,
                                                          std::chrono::seconds leftover_age);

} // namespace core

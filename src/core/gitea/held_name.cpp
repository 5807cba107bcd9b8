// SPDX-License-Identifier: MIT
#include "core/gitea/held_name.hpp"

#include "core/gitea/migration_leftover.hpp"
#include "core/gitea/same_source.hpp"
#include "core/util/go_duration.hpp"
#include "core/util/text.hpp"

#include <utility>

#include <fmt/format.h>

namespace core {

// Judges who holds a name and words the result. holding_of narrows a lookup down step by step:
// whether a mirror holds the name, whether its source is told, whether that is the entry's own,
// and only then whether the clone has finished and how old an unfinished one is. judge_held_name
// turns the answer into an Outcome, or into nothing when the request should be sent, and
// not_a_mirror_after_all rewrites such an outcome once a sync has disproved it. Names and URLs are
// escaped or passed through shown_url before they go into a record's text.
NameHolding holding_of(const HeldLookup& lookup, std::string_view url,
                       std::chrono::seconds leftover_age) {
    switch (lookup.answer) {
    case HeldLookup::Answer::not_held:
        return NameHolding::nobody;
    case HeldLookup::Answer::cannot_tell:
        return NameHolding::unknown;
    case HeldLookup::Answer::held:
        break;
    }
    const HeldRepository& held = lookup.repository;
    if (!held.mirror) {
        return NameHolding::not_a_mirror;
    }
    if (held.original_url.empty()) {
        // A mirror whose source is not told might be this one: nothing to judge it by.
        return NameHolding::unknown;
    }
    if (!same_source(held.original_url, url)) {
        return NameHolding::another_source;
    }
    // Gitea adds the interval only once the clone has finished.
    if (!held.mirror_interval.empty()) {
        return NameHolding::this_source;
    }
    // Only a dead shell is a leftover; any other answer, an unknown age included, counts as still
    // migrating, so that a running clone is not reported as a failed one.
    return shell_age(lookup, leftover_age) == ShellAge::dead ? NameHolding::this_source_leftover
                                                             : NameHolding::this_source_migrating;
}

// Words the record without judging the lookup: judge_held_name calls it only once holding_of has
// said this_source_leftover.
std::string leftover_record(const HeldLookup& lookup, std::string_view url) {
    const std::optional<std::chrono::seconds> age = age_on_server(lookup);
    const std::string who = escape_control_characters(lookup.repository.full_name);
    if (!age) {
        return fmt::format("{} holds the empty repository that a failed migration of {} left", who,
                           shown_url(url));
    }
    return fmt::format("{} holds the empty repository that a failed migration of {} left {} ago",
                       who, shown_url(url), short_duration_text(*age));
}

namespace {

// What has taken a name, shared by the reason and the record: "by the mirror of URL" or "by a
// repository that is not a mirror".
std::string taken_by(const HeldRepository& held) {
    if (!held.mirror) {
        return "by a repository that is not a mirror";
    }
    return fmt::format("by the mirror of {}", shown_url(held.original_url));
}

} // namespace

std::string name_taken_reason(const HeldRepository& held) {
    return fmt::format("name taken {}", taken_by(held));
}

std::optional<Outcome> judge_held_name(const MigrationRequest& request, const HeldLookup& lookup) {
    // `request.terms` must be set, as the leftover age is read through it.
    const NameHolding holding =
        holding_of(lookup, request.clone_url(), request.terms->leftovers.age);
    if (holding == NameHolding::nobody || holding == NameHolding::unknown) {
        return std::nullopt;
    }
    const HeldRepository& held = lookup.repository;
    const std::string where = escape_control_characters(held.full_name);
    // `full_name` keeps the name as the server gave it, while the record texts use the escaped
    // `where`.
    const auto judged = [&](OutcomeKind kind, std::string record, std::string reason = {}) {
        return Outcome{.url = std::string(request.clone_url()),
                       .name = std::string(request.repo_name()),
                       .judgement = {.kind = kind,
                                     .reason = std::move(reason),
                                     .full_name = held.full_name,
                                     .settled = Settling::before_sending},
                       .record = std::move(record)};
    };
    switch (holding) {
    case NameHolding::this_source: {
        Outcome mirrored =
            judged(OutcomeKind::already_mirrored, fmt::format("{} is already a mirror of {}", where,
                                                              shown_url(request.clone_url())));
        // Set for this holding alone: the interval is known to be non-empty here, as holding_of
        // tells a finished migration by it.
        mirrored.held_interval = held.mirror_interval;
        return mirrored;
    }
    case NameHolding::this_source_migrating:
        return judged(
            OutcomeKind::being_migrated,
            fmt::format("{} is being migrated from {}", where, shown_url(request.clone_url())));
    case NameHolding::this_source_leftover:
        return judged(OutcomeKind::leftover, leftover_record(lookup, request.clone_url()),
                      std::string(LEFTOVER_REASON));
    // Only another_source and not_a_mirror get here, since nobody and unknown returned above. A
    // new NameHolding value would also be worded as a taken name unless it gets its own case.
    default:
        return judged(OutcomeKind::name_taken, fmt::format("{} is taken {}", where, taken_by(held)),
                      name_taken_reason(held));
    }
}

Outcome not_a_mirror_after_all(const Outcome& mirrored) {
    // Only the name is filled in: the wording relies on `mirror` being false by default, which
    // makes taken_by choose "a repository that is not a mirror".
    const HeldRepository plain{.full_name = mirrored.judgement.full_name};
    Outcome taken = mirrored;
    taken.judgement.kind = OutcomeKind::name_taken;
    taken.judgement.reason = name_taken_reason(plain);
    taken.judgement.settled = Settling::by_sync;
    // The interval belonged to the mirror that the name no longer holds.
    taken.held_interval.reset();
    // Asks `mirrored`, as the `settled` of `taken` has just been overwritten. The name falls back
    // to the entry's own when the lookup gave no full name.
    if (mirrored.judgement.settled == Settling::before_sending) {
        const std::string& who = plain.full_name.empty() ? mirrored.name : plain.full_name;
        taken.record =
            fmt::format("{} is taken {}", escape_control_characters(who), taken_by(plain));
    }
    return taken;
}

} // namespace core

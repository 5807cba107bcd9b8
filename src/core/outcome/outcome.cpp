// SPDX-License-Identifier: MIT
#include "core/outcome/outcome.hpp"

#include <utility>

namespace core {

Outcome memory_ran_out(OutcomeKind kind) noexcept {
    return Outcome{.judgement = {.kind = kind}, .out_of_memory = true};
}

std::string_view leftover_action_name(LeftoverCare::Action action) noexcept {
    switch (action) {
    case LeftoverCare::Action::removed:
        return "removed";
    case LeftoverCare::Action::replaced:
        return "replaced";
    case LeftoverCare::Action::kept:
        return "kept";
    case LeftoverCare::Action::not_removed:
        break;
    }
    return "not_removed";
}

std::string record_text(const Outcome& outcome) {
    if (!outcome.upkeep && !outcome.leftover) {
        return outcome.record;
    }
    std::string text = outcome.record;
    if (outcome.leftover) {
        text += outcome.leftover->record_words;
    }
    if (outcome.upkeep) {
        text += outcome.upkeep->record_words;
    }
    return text;
}

RecordLevel record_level(const Outcome& outcome) noexcept {
    if (outcome.quiet) {
        return RecordLevel::none;
    }
    // A failed upkeep, or an empty repository left on the server, needs a look.
    if ((outcome.upkeep && outcome.upkeep->failed()) ||
        outcome.judgement.kind == OutcomeKind::leftover) {
        return RecordLevel::error;
    }
    if (outcome.earlier_line || outcome.judgement.settled == Settling::before_sending) {
        return RecordLevel::info;
    }
    return kind_traits(outcome.judgement.kind).level;
}

Outcome with_texts_shown(const Outcome& outcome,
                         const std::function<std::string(std::string_view)>& shown) {
    const Judgement& judged = outcome.judgement;
    std::optional<Upkeep> upkeep;
    if (const auto& done = outcome.upkeep) {
        const auto step = [&](const UpkeepStep& taken) {
            return UpkeepStep{.done = taken.done, .message = shown(taken.message)};
        };
        upkeep = Upkeep{.interval_change = done->interval_change
                                               ? std::optional(step(*done->interval_change))
                                               : std::nullopt,
                        .sync = step(done->sync),
                        .record_words = shown(done->record_words)};
    }
    std::optional<LeftoverCare> leftover;
    if (const auto& care = outcome.leftover) {
        leftover = LeftoverCare{.action = care->action,
                                .message = shown(care->message),
                                .status = care->status,
                                .record_words = shown(care->record_words)};
    }
    std::optional<RunRefusal> refusal;
    if (const auto& refused = outcome.run_refusal) {
        refusal = RunRefusal{.what = refused->what,
                             .reason = shown(refused->reason),
                             .status = refused->status,
                             .server_url = refused->server_url};
    }
    return Outcome{.url = shown(outcome.url),
                   .name = shown(outcome.name),
                   .judgement = {.kind = judged.kind,
                                 .status = judged.status,
                                 .reason = shown(judged.reason),
                                 .full_name = shown(judged.full_name),
                                 .settled = judged.settled},
                   .record = shown(outcome.record),
                   .local_fault = outcome.local_fault,
                   .run_refusal = std::move(refusal),
                   .held_interval = outcome.held_interval,
                   .earlier_line = outcome.earlier_line,
                   .upkeep = std::move(upkeep),
                   .leftover = std::move(leftover),
                   .quiet = outcome.quiet,
                   .out_of_memory = outcome.out_of_memory};
}

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/app/mirror_sync.hpp"

#include "core/gitea/held_name.hpp"
#include "core/util/go_duration.hpp"
#include "core/util/text.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace core {
namespace {

// Why the run sent no sync for an entry it reached after a stop was requested.
constexpr std::string_view STOPPING = "the run was stopping";

// Whether Gitea is to be asked for `wanted`: it holds another interval, or none it tells.
bool interval_differs(const std::string& held, std::chrono::seconds wanted) {
    const Result<std::chrono::seconds> parsed = parse_go_duration(held);
    return !parsed || *parsed != wanted;
}

// How a record tells a call that was not done: "403 (REASON)", or the reason alone when no reply
// came, on the record's one line.
std::string failure_words(const MirrorCall& call) {
    std::string reason = escape_control_characters(call.reason);
    if (call.status_code == 0) {
        return reason;
    }
    if (reason.empty()) {
        return fmt::format("{}", call.status_code);
    }
    return fmt::format("{} ({})", call.status_code, reason);
}

UpkeepStep step_of(const MirrorCall& call) {
    return {.done = call.done(), .message = call.done() ? std::string() : call.reason};
}

} // namespace

Outcome sync_if_mirrored(const RepositoryCreator& creator, const MigrationRequest& request,
                         Outcome outcome, const SyncTerms& terms,
                         const std::stop_token& stop) noexcept {
    const auto holder = request.name_holder();
    // Memory ran out while the outcome was made, and the ledger is to see it so.
    if (outcome.judgement.kind != OutcomeKind::already_mirrored || !holder ||
        outcome.out_of_memory) {
        return outcome;
    }
    try {
        Upkeep upkeep;
        std::optional<Outcome> misjudged;
        const bool stopping = stop.stop_requested();
        if (!stopping && terms.interval &&
            interval_differs(outcome.held_interval.value_or(""), *terms.interval)) {
            const MirrorCall call = creator.change_mirror_interval(*holder, request.repo_name(),
                                                                   *terms.interval, {.stop = stop});
            upkeep.record_words +=
                call.done()
                    ? fmt::format("; interval changed to {}", go_duration_text(*terms.interval))
                    : fmt::format("; interval not changed: {}", failure_words(call));
            upkeep.interval_change = step_of(call);
        }
        if (stopping) {
            upkeep.sync.message = std::string(STOPPING);
            upkeep.record_words += fmt::format("; sync not requested: {}", STOPPING);
        } else {
            const MirrorCall call =
                creator.request_mirror_sync(*holder, request.repo_name(), {.stop = stop});
            upkeep.record_words +=
                call.done() ? std::string("; sync requested")
                            : fmt::format("; sync not requested: {}", failure_words(call));
            upkeep.sync = step_of(call);
            // The mirror the lookup found is not there (any more): the entry is not done.
            if (call.not_a_mirror()) {
                misjudged = not_a_mirror_after_all(outcome);
            }
        }
        Outcome& synced = misjudged ? *misjudged : outcome;
        // A move only: the outcome gains its upkeep whole or not at all.
        synced.upkeep = std::move(upkeep);
        return std::move(synced);
    } catch (...) {
        return outcome;
    }
}

bool upkeep_failed(const Outcome& outcome) noexcept {
    return outcome.upkeep && outcome.upkeep->failed();
}

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// Tally and format_summary: what a run's summary counts and lists, and its text.

#include "core/outcome/outcome.hpp"
#include "core/report/secret_hider.hpp"
#include "core/util/result.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace core {

// How many entries to list by name in the summary; the report has the rest.
inline constexpr std::size_t SUMMARY_LISTED = 10;

// What the summary says of a run.
struct Tally {
    std::size_t entries = 0;
    // Entries per OutcomeKind, indexed by its value.
    std::array<std::size_t, OUTCOME_KIND_COUNT> counts{};
    // The first SUMMARY_LISTED entries, in list order, whose kind is not done.
    std::vector<Outcome> listed;
    // How many ended in a kind that is not done.
    std::size_t unsettled = 0;
    // The --report file, when there is one.
    std::optional<std::string> report_path;
    // Why a line of the report could not be written, which leaves it incomplete
    // (ReportFile::failure); nothing while all went well.
    std::optional<Error> report_failure;

    [[nodiscard]] std::size_t count(OutcomeKind kind) const {
        return counts.at(static_cast<std::size_t>(kind));
    }
};

// The summary written to standard error when a run ends, one or more lines each ending in a
// line feed, with `secrets` hidden.
[[nodiscard]] std::string format_summary(const Tally& tally, const SecretHider& secrets);

} // namespace core

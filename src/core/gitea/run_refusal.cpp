// SPDX-License-Identifier: MIT
#include "core/gitea/run_refusal.hpp"

#include "core/util/text.hpp"

#include <fmt/format.h>

namespace core {
namespace {

// Turns one outcome's status and reason into a refusal of the whole run, and words the record for
// it. whole_run_refusal returns nullopt when the outcome does not stop the run; otherwise its
// RunRefusal carries what was refused, a one-line reason and the status, from which refusal_record
// builds its sentence.
constexpr long UNAUTHORIZED = 401;
constexpr long FORBIDDEN = 403;
constexpr long UNPROCESSABLE = 422;

// Gitea's reason as one line of a record: the first line, terminal controls escaped.
std::string one_line(std::string_view text) {
    const std::string_view trimmed = trim_http_blanks(text);
    std::string_view line = trimmed.substr(0, trimmed.find('\n'));
    // refusal_record adds its own full stop, so "Denied. \r" is cut to "Denied" first.
    while (!line.empty() && (line.back() == '.' || line.back() == ' ' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return escape_control_characters(line);
}

} // namespace

std::optional<RunRefusal> whole_run_refusal(const Outcome& outcome, bool group_given) {
    const std::string_view detail = outcome.reason;
    const auto refused = [&](std::string what) {
        return RunRefusal{std::move(what), one_line(detail), outcome.status_code};
    };
    switch (outcome.status_code) {
    case UNAUTHORIZED:
        return refused("the token");
    case FORBIDDEN:
        // Tested before "organization", because a reason naming a scope such as
        // "read:organization" holds both words and concerns the token.
        if (detail.find("scope") != std::string_view::npos) {
            return refused("the token");
        }
        if (detail.find("organization") != std::string_view::npos) {
            return refused("the group");
        }
        return refused("the migration");
    case UNPROCESSABLE:
        if (group_given && detail.starts_with("user does not exist")) {
            return refused("the group");
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::string refusal_record(const RunRefusal& refusal, std::size_t not_attempted) {
    const std::string_view rest = not_attempted == 1 ? "repository was" : "repositories were";
    // one_line can leave nothing, for example of "...", so the status is quoted in place of a
    // reason.
    if (refusal.reason.empty()) {
        return fmt::format("Gitea refused {} (status {}) without giving a reason. {} {} not "
                           "attempted.",
                           refusal.what, refusal.status_code, not_attempted, rest);
    }
    return fmt::format("Gitea refused {}: {}. {} {} not attempted.", refusal.what, refusal.reason,
                       not_attempted, rest);
}

} // namespace core

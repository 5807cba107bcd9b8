// SPDX-License-Identifier: MIT
#include "core/run_refusal.hpp"

#include "core/text.hpp"

#include <fmt/format.h>

namespace core {
namespace {

// Judges from one outcome's HTTP status and message whether Gitea refused something the entries
// share, such as the token or the group, and words the record that says so. A 401 or 403 always
// counts as such a refusal, and the message of a 403 only picks what is blamed; a 422 counts only
// with a group and a matching message.
constexpr long UNAUTHORIZED = 401;
constexpr long FORBIDDEN = 403;
constexpr long UNPROCESSABLE = 422;

// Gitea's reason as one line of a record: the first line, terminal controls escaped.
std::string one_line(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    // The record puts its own full stop after the reason, so "bad token. \r" is cut to "bad
    // token".
    while (!line.empty() && (line.back() == '.' || line.back() == ' ' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return escape_control_characters(line);
}

} // namespace

std::optional<RunRefusal> whole_run_refusal(const Outcome& outcome, bool group_given) {
    const std::string_view detail = outcome.detail;
    switch (outcome.status_code) {
    case UNAUTHORIZED:
        return RunRefusal{"the token", one_line(detail)};
    case FORBIDDEN:
        // Tested before "organization", so a message with both words blames the token.
        if (detail.find("scope") != std::string_view::npos) {
            return RunRefusal{"the token", one_line(detail)};
        }
        if (detail.find("organization") != std::string_view::npos) {
            return RunRefusal{"the group", one_line(detail)};
        }
        return RunRefusal{"the migration", one_line(detail)};
    case UNPROCESSABLE:
        if (group_given && detail.starts_with("user does not exist")) {
            return RunRefusal{"the group", one_line(detail)};
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::string refusal_record(const RunRefusal& refusal, std::size_t not_attempted) {
    return fmt::format("Gitea refused {}: {}. {} {} not attempted.", refusal.what, refusal.reason,
                       not_attempted, not_attempted == 1 ? "repository was" : "repositories were");
}

} // namespace core

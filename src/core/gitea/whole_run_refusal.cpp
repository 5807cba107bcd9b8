// SPDX-License-Identifier: MIT
#include "core/gitea/whole_run_refusal.hpp"

#include "core/gitea/migration_leftover.hpp"
#include "core/util/text.hpp"

#include <string>
#include <string_view>

namespace core {
namespace {

// Picks out the failures that stop a whole run and words them as a RunRefusal: what was refused,
// the reason in one line, and the status or the server. whole_run_refusal decides by status first,
// then by phrases in Gitea's reason where the status alone does not settle it. A reply that meets
// none of these tests gives nothing.
constexpr long UNAUTHORIZED = 401;
constexpr long FORBIDDEN = 403;
constexpr long UNPROCESSABLE = 422;
constexpr long INTERNAL_ERROR = 500;

// Gitea's reason as one line of a record: the first line, terminal controls escaped.
std::string one_line(std::string_view text) {
    const std::string_view trimmed = trim_http_blanks(text);
    std::string_view line = trimmed.substr(0, trimmed.find('\n'));
    // Takes off a mixed tail in one go: "denied. ." becomes "denied".
    while (!line.empty() && (line.back() == '.' || line.back() == ' ' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return escape_control_characters(line);
}

} // namespace

std::optional<RunRefusal> whole_run_refusal(const Judgement& judged, bool owner_given,
                                            bool interval_given) {
    if (!judged.status) {
        return std::nullopt;
    }
    const long status = *judged.status;
    const std::string_view detail = judged.reason;
    const auto refused = [&](std::string what) {
        return RunRefusal{std::move(what), one_line(detail), status};
    };
    switch (status) {
    case UNAUTHORIZED:
        return refused("the token");
    case FORBIDDEN:
        // The order counts: a reason that mentions both a scope and an organization is put down to
        // the token.
        if (detail.find("scope") != std::string_view::npos) {
            return refused("the token");
        }
        if (detail.find("organization") != std::string_view::npos) {
            return refused("the group");
        }
        return refused("the migration");
    case UNPROCESSABLE:
        // When no owner was given the group cannot be at fault, so the same 422 does not refuse
        // the run.
        if (owner_given && detail.starts_with("user does not exist")) {
            return refused("the group");
        }
        return std::nullopt;
    case INTERNAL_ERROR:
        if (interval_given && interval_below_minimum(detail)) {
            return refused("the mirror interval");
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

RunRefusal unreachable_server_refusal(const Outcome& unreachable, const std::string& git_url) {
    // No status is set here, as there was no reply to take one from.
    return RunRefusal{.what = "the server",
                      .reason = one_line(unreachable.judgement.reason),
                      .server_url = shown_url(git_url)};
}

} // namespace core

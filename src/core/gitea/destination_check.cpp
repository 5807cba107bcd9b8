// SPDX-License-Identifier: MIT
#include "core/gitea/destination_check.hpp"

#include "core/gitea/error_message.hpp"
#include "core/gitea/path_segment.hpp"
#include "core/util/backoff.hpp"
#include "core/util/json_teardown.hpp"
#include "core/util/text.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace core {
namespace {

using Verdict = DestinationCheck::Verdict;

constexpr long FOUND = 200;
constexpr long UNAUTHORIZED = 401;
constexpr long FORBIDDEN = 403;
constexpr long NOT_FOUND = 404;

// A server that is restarting is asked again soon, then every few seconds.
constexpr std::chrono::milliseconds FIRST_PAUSE{500};
constexpr std::chrono::milliseconds LONGEST_PAUSE{5000};

// What is shown of a reply that is not Gitea's: a proxy's error page can be long, and the line
// it goes on is the run's one error or warning.
constexpr std::size_t SHOWN_BODY = 200;

// `text` up to `size` bytes, cut before a UTF-8 sequence it would split, "…" marking the cut.
std::string cut(std::string_view text, std::size_t size) {
    if (text.size() <= size) {
        return std::string(text);
    }
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0U) == 0x80U) {
        --size;
    }
    return fmt::format("{}…", text.substr(0, size));
}

// The status and what the reply says, on one line: Gitea's `message`, or else the body; the
// status alone when it says nothing.
std::string status_and_message(const Reply& reply) {
    const std::string said =
        gitea_message(reply.body).value_or(cut(trim_http_blanks(reply.body), SHOWN_BODY));
    const std::string_view trimmed = trim_http_blanks(said);
    // A reply that says nothing is told by its status alone, not by an empty reason.
    if (trimmed.empty()) {
        return fmt::format("{}", reply.status_code);
    }
    return fmt::format("{}: {}", reply.status_code, escape_control_characters(trimmed));
}

// The token user's login in a 200 reply to GET user, when it names one.
std::optional<std::string> login_of(const Reply& reply) {
    nlohmann::json record = nlohmann::json::parse(reply.body, nullptr, false);
    const JsonTeardown teardown_record(record);
    if (!record.is_object()) {
        return std::nullopt;
    }
    const auto login = record.find("login");
    if (login == record.end() || !login->is_string() || login->get<std::string>().empty()) {
        return std::nullopt;
    }
    return login->get<std::string>();
}

// The GETs of one check, each tried again while it cannot reach the server, all within one
// retry time.
class Tries {
public:
    Tries(const ApiGet& get, const UnreachableRetry& retry)
        : get_(get), retry_(retry), deadline_(retry.now() + retry.time) {}

    [[nodiscard]] TransferResult get(const std::string& route) {
        TransferResult answer = get_(route);
        while (!answer && !answer.error().request_sent) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - retry_.now());
            if (left <= std::chrono::milliseconds::zero()) {
                break;
            }
            if (!told_ && retry_.retrying) {
                retry_.retrying(escape_control_characters(answer.error().description));
            }
            told_ = true;
            retry_.pause(std::min(pauses_.next(), left));
            answer = get_(route);
        }
        return answer;
    }

private:
    const ApiGet& get_;
    const UnreachableRetry& retry_;
    const std::chrono::steady_clock::time_point deadline_;
    Backoff pauses_{FIRST_PAUSE, LONGEST_PAUSE};
    // Whether `retry_.retrying` has been told.
    bool told_ = false;
};

// The verdict when the answer to GET `route` ends the check: no reply, a 401, a 403 (the token
// may not read `what`) or another status than 200 and 404. Nothing when the caller decides.
std::optional<DestinationCheck> ending_answer(const TransferResult& answer,
                                              const std::string& route, std::string_view what,
                                              const std::optional<std::string>& login) {
    const auto ended = [&](Verdict verdict, std::string detail) {
        return DestinationCheck{
            .verdict = verdict, .token_login = login, .detail = std::move(detail)};
    };
    if (!answer) {
        const TransportError& error = answer.error();
        const std::string reason = escape_control_characters(error.description);
        return error.request_sent
                   ? ended(Verdict::skipped,
                           fmt::format("GET /api/v1/{} got no reply: {}", route, reason))
                   : ended(Verdict::unreachable, reason);
    }
    const long status = answer->status_code;
    if (status == UNAUTHORIZED) {
        return ended(Verdict::token_refused, status_and_message(*answer));
    }
    if (status == FORBIDDEN) {
        return ended(Verdict::skipped, fmt::format("the token may not read {} ({})", what,
                                                   status_and_message(*answer)));
    }
    if (status != FOUND && status != NOT_FOUND) {
        return ended(Verdict::skipped, fmt::format("GET /api/v1/{} was answered {}", route,
                                                   status_and_message(*answer)));
    }
    return std::nullopt;
}

} // namespace

DestinationCheck check_destination(const ApiGet& get, const std::optional<std::string>& owner,
                                   const UnreachableRetry& retry) {
    return check_destination(get,
                             owner && !owner->empty() ? std::vector<std::string>{*owner}
                                                      : std::vector<std::string>{},
                             retry);
}

DestinationCheck check_destination(const ApiGet& get, const std::vector<std::string>& owners,
                                   const UnreachableRetry& retry) {
    Tries tries(get, retry);
    const TransferResult user = tries.get("user");
    if (auto ended = ending_answer(user, "user", "its user", std::nullopt)) {
        return std::move(*ended);
    }
    std::optional<std::string> login = user->status_code == FOUND ? login_of(*user) : std::nullopt;
    if (!login) {
        return {.detail = user->status_code == FOUND
                              ? "the reply to GET /api/v1/user names no login"
                              : fmt::format("GET /api/v1/user was answered {}",
                                            status_and_message(*user))};
    }
    DestinationCheck found{.verdict = Verdict::ready, .token_login = std::move(login)};
    for (const std::string& owner : owners) {
        const std::string segment = path_segment(owner);
        std::optional<std::string> missing;
        for (const auto& [route, what] :
             {std::pair{fmt::format("users/{}", segment), "users"},
              std::pair{fmt::format("orgs/{}", segment), "organisations"}}) {
            const TransferResult answer = tries.get(route);
            if (auto ended = ending_answer(answer, route, what, found.token_login)) {
                return std::move(*ended);
            }
            if (answer->status_code == FOUND) {
                missing.reset();
                break;
            }
            missing = status_and_message(*answer);
        }
        if (missing) {
            if (found.missing.empty()) {
                found.detail = std::move(*missing);
            }
            found.verdict = Verdict::owner_missing;
            found.missing.push_back(owner);
        }
    }
    return found;
}

} // namespace core

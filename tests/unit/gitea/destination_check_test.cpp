// SPDX-License-Identifier: MIT
#include "core/gitea/destination_check.hpp"

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using core::DestinationCheck;
using Verdict = DestinationCheck::Verdict;
using Strings = std::vector<std::string>;

core::TransferResult reply(long status, std::string body) {
    return core::Reply{.status_code = status, .body = std::move(body)};
}

core::TransferResult not_reached() {
    return core::TransportError{.request_sent = false,
                                .description = "Could not resolve host: gitea.invalid"};
}

// A server answering each route with its replies in turn (the last one repeating), on a clock
// that only the pauses move.
class ScriptedServer {
public:
    explicit ScriptedServer(std::map<std::string, std::deque<core::TransferResult>> replies)
        : replies_(std::move(replies)) {}

    // `owner`: one optional owner, or the owners of a run of several.
    template <typename Owners>
    DestinationCheck check(const Owners& owner, std::chrono::milliseconds retry_time) {
        return core::check_destination(
            [this](const std::string& route) {
                asked.push_back(route);
                auto& queue = replies_.at(route);
                core::TransferResult answer = queue.front();
                if (queue.size() > 1) {
                    queue.pop_front();
                }
                return answer;
            },
            owner,
            {.time = retry_time,
             .now = [this] { return now_; },
             .pause =
                 [this](std::chrono::milliseconds pause) {
                     pauses.push_back(pause);
                     now_ += pause;
                 },
             .retrying = [this](const std::string& reason) { told.push_back(reason); }});
    }

    Strings asked;
    std::vector<std::chrono::milliseconds> pauses;
    // What the check said as it went on to try again.
    Strings told;

private:
    std::map<std::string, std::deque<core::TransferResult>> replies_;
    std::chrono::steady_clock::time_point now_{};
};

TEST(DestinationCheck, judges_the_replies_to_the_token_and_the_owner) {
    struct Case {
        std::string name;
        std::optional<std::string> owner = std::nullopt;
        std::map<std::string, std::deque<core::TransferResult>> replies;
        Verdict verdict;
        std::optional<std::string> login = std::nullopt;
        std::string detail = {};
        Strings asked;
    };
    const std::string me = R"({"id":1,"login":"me"})";
    const std::string missing = R"({"message":"user redirect does not exist [name: grp]"})"
                                "\n";
    const std::string read_user =
        R"({"message":"token does not have at least one of required scope(s): [read:user]"})";
    const std::vector<Case> cases = {
        {.name = "the token's user, no owner",
         .replies = {{"user", {reply(200, me)}}},
         .verdict = Verdict::ready,
         .login = "me",
         .asked = {"user"}},
        {.name = "an owner given empty is none",
         .owner = "",
         .replies = {{"user", {reply(200, me)}}},
         .verdict = Verdict::ready,
         .login = "me",
         .asked = {"user"}},
        {.name = "an owner that is a user",
         .owner = "grp",
         .replies = {{"user", {reply(200, me)}}, {"users/grp", {reply(200, "{}")}}},
         .verdict = Verdict::ready,
         .login = "me",
         .asked = {"user", "users/grp"}},
        {.name = "an owner that only the organisations know",
         .owner = "grp",
         .replies = {{"user", {reply(200, me)}},
                     {"users/grp", {reply(404, missing)}},
                     {"orgs/grp", {reply(200, "{}")}}},
         .verdict = Verdict::ready,
         .login = "me",
         .asked = {"user", "users/grp", "orgs/grp"}},
        {.name = "an owner nobody knows",
         .owner = "grp",
         .replies = {{"user", {reply(200, me)}},
                     {"users/grp", {reply(404, missing)}},
                     {"orgs/grp", {reply(404, "")}}},
         .verdict = Verdict::owner_missing,
         .login = "me",
         .detail = "404",
         .asked = {"user", "users/grp", "orgs/grp"}},
        {.name = "an owner's name is one path segment",
         .owner = "a b/../c",
         .replies = {{"user", {reply(200, me)}}, {"users/a%20b%2F..%2Fc", {reply(200, "{}")}}},
         .verdict = Verdict::ready,
         .login = "me",
         .asked = {"user", "users/a%20b%2F..%2Fc"}},
        {.name = "a token refused, its message on one line",
         .owner = "grp",
         .replies = {{"user", {reply(401, R"({"message":"invalid\ntoken"})")}}},
         .verdict = Verdict::token_refused,
         .detail = "401: invalid\\ntoken",
         .asked = {"user"}},
        {.name = "a token refused on the owner's route",
         .owner = "grp",
         .replies = {{"user", {reply(200, me)}}, {"users/grp", {reply(401, "no")}}},
         .verdict = Verdict::token_refused,
         .login = "me",
         .detail = "401: no",
         .asked = {"user", "users/grp"}},
        {.name = "no read:user skips the rest",
         .owner = "grp",
         .replies = {{"user", {reply(403, read_user)}}},
         .verdict = Verdict::skipped,
         .detail = "the token may not read its user (403: token does not have at least one of "
                   "required scope(s): [read:user])",
         .asked = {"user"}},
        {.name = "no read:organization",
         .owner = "grp",
         .replies = {{"user", {reply(200, me)}},
                     {"users/grp", {reply(404, missing)}},
                     {"orgs/grp", {reply(403, R"({"message":"[read:organization]"})")}}},
         .verdict = Verdict::skipped,
         .login = "me",
         .detail = "the token may not read organisations (403: [read:organization])",
         .asked = {"user", "users/grp", "orgs/grp"}},
        {.name = "a proxy's error page",
         .replies = {{"user", {reply(502, "<html>Bad Gateway</html>\r\n")}}},
         .verdict = Verdict::skipped,
         .detail = "GET /api/v1/user was answered 502: <html>Bad Gateway</html>",
         .asked = {"user"}},
        {.name = "a long page is cut where no character is split",
         .replies = {{"user",
                      {reply(500, std::string(199, 'x') + "\u00e9tait" + std::string(500, 'y'))}}},
         .verdict = Verdict::skipped,
         .detail = "GET /api/v1/user was answered 500: " + std::string(199, 'x') + "\u2026",
         .asked = {"user"}},
        {.name = "no such route on an old server",
         .replies = {{"user", {reply(404, "")}}},
         .verdict = Verdict::skipped,
         .detail = "GET /api/v1/user was answered 404",
         .asked = {"user"}},
        {.name = "a redirect of blanks is told by its status alone",
         .replies = {{"user", {reply(302, " \r\n")}}},
         .verdict = Verdict::skipped,
         .detail = "GET /api/v1/user was answered 302",
         .asked = {"user"}},
        {.name = "a 200 that is not JSON",
         .replies = {{"user", {reply(200, "<html>")}}},
         .verdict = Verdict::skipped,
         .detail = "the reply to GET /api/v1/user names no login",
         .asked = {"user"}},
        {.name = "a login that is no string",
         .replies = {{"user", {reply(200, R"({"login":7})")}}},
         .verdict = Verdict::skipped,
         .detail = "the reply to GET /api/v1/user names no login",
         .asked = {"user"}},
        {.name = "a reply cut off is not tried again",
         .replies = {{"user",
                      {core::TransportError{.request_sent = true,
                                            .description = "Empty reply from server"}}}},
         .verdict = Verdict::skipped,
         .detail = "GET /api/v1/user got no reply: Empty reply from server",
         .asked = {"user"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.replies);
        const DestinationCheck check = server.check(c.owner, 30s);
        EXPECT_EQ(check.verdict, c.verdict);
        EXPECT_EQ(check.token_login, c.login);
        EXPECT_EQ(check.detail, c.detail);
        EXPECT_EQ(server.asked, c.asked);
        EXPECT_TRUE(server.pauses.empty());
    }
}

TEST(DestinationCheck, tries_a_server_out_of_reach_again_within_the_retry_time) {
    struct Case {
        std::string name;
        std::deque<core::TransferResult> user_replies;
        std::chrono::milliseconds retry_time;
        Verdict verdict;
        std::vector<std::chrono::milliseconds> pauses;
    };
    const core::TransferResult me = reply(200, R"({"login":"me"})");
    // clang-format off
    const std::vector<Case> cases = {
        {.name = "reached on the third try", .user_replies = {not_reached(), not_reached(), me}, .retry_time = 30s, .verdict = Verdict::ready, .pauses = {500ms, 1000ms}},
        {.name = "the last pause is what is left of the time", .user_replies = {not_reached()}, .retry_time = 2s, .verdict = Verdict::unreachable, .pauses = {500ms, 1000ms, 500ms}},
        {.name = "the pauses grow up to five seconds", .user_replies = {not_reached()}, .retry_time = 20s, .verdict = Verdict::unreachable, .pauses = {500ms, 1000ms, 2000ms, 4000ms, 5000ms, 5000ms, 2500ms}},
        {.name = "no time, one try", .user_replies = {not_reached()}, .retry_time = 0s, .verdict = Verdict::unreachable, .pauses = {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({{"user", c.user_replies}});
        const DestinationCheck check = server.check(std::nullopt, c.retry_time);
        EXPECT_EQ(check.verdict, c.verdict);
        EXPECT_EQ(server.pauses, c.pauses);
        EXPECT_EQ(server.asked.size(), c.pauses.size() + 1);
        // Once, before the first pause, however many follow.
        EXPECT_EQ(server.told,
                  c.pauses.empty() ? Strings{} : Strings{"Could not resolve host: gitea.invalid"});
        if (c.verdict == Verdict::unreachable) {
            EXPECT_EQ(check.detail, "Could not resolve host: gitea.invalid");
        }
    }
}

TEST(DestinationCheck, the_owner_lookups_share_the_retry_time_of_the_token_check) {
    ScriptedServer server({{"user", {not_reached(), reply(200, R"({"login":"me"})")}},
                           {"users/grp", {not_reached()}}});
    const DestinationCheck check = server.check("grp", 2s);
    EXPECT_EQ(check.verdict, Verdict::unreachable);
    EXPECT_EQ(check.token_login, "me");
    // 500 ms before the token's second try; then the owner's tries have the 1.5 s left.
    EXPECT_EQ(server.pauses, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 500ms}));
    EXPECT_EQ(server.told, Strings{"Could not resolve host: gitea.invalid"});
}

TEST(DestinationCheck, asks_for_every_owner_and_names_those_missing) {
    const std::string gone = R"({"message":"The target couldn't be found."})";
    ScriptedServer server({
        {"user", {reply(200, R"({"id":1,"login":"me"})")}},
        {"users/mirror-a", {reply(200, R"({"id":2})")}},
        {"users/mirror-b", {reply(404, gone)}},
        {"orgs/mirror-b", {reply(404, gone)}},
        {"users/mirror-c", {reply(404, gone)}},
        {"orgs/mirror-c", {reply(200, R"({"id":3})")}},
        {"users/mirror-d", {reply(404, gone)}},
        {"orgs/mirror-d", {reply(404, gone)}},
    });
    const DestinationCheck check =
        server.check(Strings{"mirror-a", "mirror-b", "mirror-c", "mirror-d"}, 0ms);
    EXPECT_EQ(check.verdict, Verdict::owner_missing);
    EXPECT_EQ(check.token_login, "me");
    EXPECT_EQ(check.missing, (Strings{"mirror-b", "mirror-d"}));
    EXPECT_EQ(check.detail, "404: The target couldn't be found.");
    EXPECT_EQ(server.asked,
              (Strings{"user", "users/mirror-a", "users/mirror-b", "orgs/mirror-b",
                       "users/mirror-c", "orgs/mirror-c", "users/mirror-d", "orgs/mirror-d"}));
    // An owner whose check cannot end ends the whole check: nothing is known of the rest.
    ScriptedServer refusing({
        {"user", {reply(200, R"({"id":1,"login":"me"})")}},
        {"users/mirror-a", {reply(403, R"({"message":"no read:user"})")}},
    });
    EXPECT_EQ(refusing.check(Strings{"mirror-a", "mirror-b"}, 0ms).verdict, Verdict::skipped);
    EXPECT_EQ(refusing.asked, (Strings{"user", "users/mirror-a"}));
}

} // namespace

// SPDX-License-Identifier: MIT
#include "core/gitea/mirror_upkeep.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks how the answer to a mirror call becomes a verdict, a status and a reason. Each
// TransferResult, a reply or a transport error, goes through judge_mirror_call(). A 200 is done
// when its body is empty or a JSON object; an HTML page with the same status gets a fixed reason
// instead of its text. Otherwise the reason is Gitea's message, or the body with its trailing
// blanks trimmed, and a missing reply leaves the status at 0.
TEST(MirrorUpkeep, is_done_only_on_a_200_from_gitea_and_says_why_not_without_blanks) {
    struct Case {
        std::string what;
        core::TransferResult result;
        bool done;
        long status;
        std::string reason;
    };
    // The declared return type turns the Reply into a TransferResult, the type the table holds for
    // replies and transport errors alike.
    const auto reply = [](long status, std::string body) -> core::TransferResult {
        return core::Reply{.status_code = status, .body = std::move(body)};
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"a sync queued", reply(200, ""), true, 200, ""},
        {"an interval changed", reply(200, R"({"id":1,"mirror_interval":"8h0m0s"})" "\n"), true, 200, ""},
        {"a 200 page that is not Gitea's", reply(200, "<html>\r\n<body>Sign in</body>\r\n</html>\r\n"), false, 200, std::string(core::NOT_GITEA_S_REPLY)},
        {"Gitea's message", reply(422, R"({"message":"invalid mirror interval"})"), false, 422, "invalid mirror interval"},
        {"a page, its blanks trimmed", reply(502, "<html>Bad Gateway</html>\r\n"), false, 502, "<html>Bad Gateway</html>"},
        {"a redirect that says nothing", reply(302, " \r\n"), false, 302, ""},
        {"no reply", core::TransportError{.request_sent = true, .description = "timed out"}, false, 0, "timed out"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const core::MirrorCall call = core::judge_mirror_call(c.result);
        EXPECT_EQ(call.done(), c.done);
        EXPECT_EQ(call.status_code, c.status);
        EXPECT_EQ(call.reason, c.reason);
    }
}

} // namespace

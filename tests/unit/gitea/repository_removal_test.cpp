// SPDX-License-Identifier: MIT
#include "core/gitea/repository_removal.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Answer = core::Removal::Answer;

// Checks how the answer to a deletion is sorted into removed, refused, absent or failed.
// judge_removal() decides by status: 204 is removed, 403 refused and 404 absent, while a 200
// counts as failed like a 500 or a missing reply. The reason is Gitea's message or the body
// without its final line break, and without a reply it is the transport error's text with status
// 0.
TEST(JudgeRemoval, tells_a_removal_from_a_refusal_an_absence_and_a_failure) {
    struct Case {
        std::string name;
        core::TransferResult result;
        Answer answer;
        long status;
        std::string reason;
    };
    const auto reply = [](long status, std::string body) {
        return core::TransferResult(core::Reply{.status_code = status, .body = std::move(body)});
    };
    // Ends in a line break after the JSON, which must not keep the message from being read.
    const std::string refused = R"({"message":"Token is not the owner.","url":"u"})"
                                "\n";
    // clang-format off
    const std::vector<Case> cases = {
        {"removed", reply(204, ""), Answer::removed, 204, ""},
        {"not the owner's", reply(403, refused), Answer::refused, 403, "Token is not the owner."},
        {"already gone", reply(404, ""), Answer::absent, 404, ""},
        {"a 200 is not Gitea's answer", reply(200, "ok\n"), Answer::failed, 200, "ok"},
        {"server error", reply(500, ""), Answer::failed, 500, ""},
        {"no reply", core::TransferResult(core::TransportError{.request_sent = true, .description = "cut"}), Answer::failed, 0, "cut"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const core::Removal removal = core::judge_removal(c.result);
        EXPECT_EQ(removal.answer, c.answer);
        EXPECT_EQ(removal.status_code, c.status);
        EXPECT_EQ(removal.reason, c.reason);
        // An absent repository counts as gone just like a removed one, whereas a refusal or a
        // failure does not.
        EXPECT_EQ(removal.gone(), c.answer == Answer::removed || c.answer == Answer::absent);
    }
}

} // namespace

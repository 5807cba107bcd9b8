// SPDX-License-Identifier: MIT
#include "core/gitea/whole_run_refusal.hpp"
#include "core/outcome/run_refusal.hpp"

#include <gtest/gtest.h>

namespace {

TEST(WholeRunRefusal, only_replies_that_depend_on_the_token_the_group_or_the_site_stop_a_run) {
    struct Case {
        long status;
        std::string reason;
        bool owner_given;
        // Empty: the reply concerns its repository alone.
        std::string record;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {401, "token is required", false, "Gitea refused the token: token is required. 9 repositories were not attempted."},
        {401, "user does not exist [uid: 0, name: ]", false, "Gitea refused the token: user does not exist [uid: 0, name: ]. 9 repositories were not attempted."},
        {403, "token does not have at least one of required scope(s): [write:repository]", false, "Gitea refused the token: token does not have at least one of required scope(s): [write:repository]. 9 repositories were not attempted."},
        // The wordings of newer servers: the scope refusal of Gitea 1.23, the unknown token of 1.26.
        {403, "token does not have at least one of required scope(s), required=[write:repository], token scope=read:repository", false, "Gitea refused the token: token does not have at least one of required scope(s), required=[write:repository], token scope=read:repository. 9 repositories were not attempted."},
        {401, "invalid username, password or token", false, "Gitea refused the token: invalid username, password or token. 9 repositories were not attempted."},
        {403, "Given user is not an organization.", true, "Gitea refused the group: Given user is not an organization. 9 repositories were not attempted."},
        {403, "the site administrator has disabled migrations", false, "Gitea refused the migration: the site administrator has disabled migrations. 9 repositories were not attempted."},
        {422, "user does not exist [uid: 0, name: nosuch]", true, "Gitea refused the group: user does not exist [uid: 0, name: nosuch]. 9 repositories were not attempted."},
        {401, "<html>\x1b[2Jno</html>\nmore", false, "Gitea refused the token: <html>\\x1b[2Jno</html>. 9 repositories were not attempted."},
        {401, "\n  token is required\n", false, "Gitea refused the token: token is required. 9 repositories were not attempted."},
        // No reason given: the record says so, with the status, rather than end in ": .".
        {403, "", false, "Gitea refused the migration (status 403) without giving a reason. 9 repositories were not attempted."},
        {401, " .\r\n", false, "Gitea refused the token (status 401) without giving a reason. 9 repositories were not attempted."},
        {422, "user does not exist [uid: 0, name: x]", false, ""},
        {422, "[RepoName]: AlphaDashDot", true, ""},
        {409, "The repository with the same name already exists.", true, ""},
        {500, "", true, ""},
        {0, "Couldn't connect to server", true, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        const core::Judgement judged{.status = c.status, .reason = c.reason};
        const auto refusal = core::whole_run_refusal(judged, c.owner_given);
        if (c.record.empty()) {
            EXPECT_FALSE(refusal) << c.status << " " << c.reason;
        } else {
            ASSERT_TRUE(refusal) << c.status << " " << c.reason;
            EXPECT_EQ(core::refusal_record(*refusal, 9), c.record);
        }
    }
}

TEST(WholeRunRefusal, a_server_that_cannot_be_reached_is_named_with_libcurl_s_words) {
    const core::Outcome unreachable{
        .judgement = {.kind = core::OutcomeKind::unreachable,
                      .reason =
                          "Failed to connect to 127.0.0.1 port 1: Couldn't connect to server\n"}};
    const core::RunRefusal refusal =
        core::unreachable_server_refusal(unreachable, "https://me:secret@gitea.example:3000");
    EXPECT_EQ(refusal.what, "the server");
    EXPECT_EQ(core::refusal_record(refusal, 7),
              "The Gitea server at https://me:***@gitea.example:3000 cannot be reached: Failed to "
              "connect to 127.0.0.1 port 1: Couldn't connect to server. 7 repositories were not "
              "attempted.");
}

} // namespace

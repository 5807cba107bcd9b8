// SPDX-License-Identifier: MIT
#include "core/random_interval.hpp"
#include "core/repo_creator.hpp"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;

// Checks the steps of creating a mirror: the name is derived from the source URL, the request body
// is built around it with an interval in hours, and the server's reply is judged. The functions
// are called directly with plain values, so no server takes part.
TEST(RepositoryName, takes_the_last_path_piece_without_git) {
    // Each ".git" in the last piece is cut out, not just a trailing one, so "my.github.io" becomes
    // "myhub.io". The text is gone through once: "a.g.gitit" loses its middle ".git", and the
    // "a.git" that this joins together stays. A trailing slash leaves an empty last piece and thus
    // an empty name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://example.com/owner/project.git", "project"},
        {"https://example.com/owner/project", "project"},
        {"https://example.com/owner/my.github.io", "myhub.io"},
        {"https://example.com/owner/a.g.gitit", "a.git"},
        {"https://example.com/owner/", ""},
        {"project.git", "project"},
        {"git@example.com:owner/x.git.git", "x"},
        {"", ""},
    };
    for (const auto& [url, name] : cases) {
        EXPECT_EQ(core::repository_name(url), name) << url;
    }
}

TEST(MigrationBody, lists_members_in_gitea_order_and_adds_owner_and_token_only_when_set) {
    const std::string url = "https://example.com/o/p.git";
    // Comparing the dumped text rather than the parsed members also pins their order.
    EXPECT_EQ(core::migration_body(url, 347, std::nullopt, std::nullopt).dump(),
              R"({"repo_name":"p","wiki":true,"private":false,"mirror_interval":"347h0m0s",)"
              R"("mirror":true,"lfs":true,"clone_addr":"https://example.com/o/p.git"})");
    // Empty strings count as not set, which leaves the 7 members of the body above.
    EXPECT_EQ(core::migration_body(url, 120, std::string(""), std::string("")).size(), 7U);
    const auto full = core::migration_body(url, 580, std::string("org"), std::string("gh"));
    EXPECT_THAT(full.dump(), ::testing::EndsWith(
                                 R"("clone_addr":"https://example.com/o/p.git","repo_owner":"org",)"
                                 R"("auth_token":"gh"})"));
    // The owner and the token are added independently: a token alone must not bring an owner
    // member along.
    EXPECT_EQ(
        core::migration_body(url, 300, std::nullopt, std::string("gh")).dump().find("repo_owner"),
        std::string::npos);
}

TEST(MirrorInterval, is_drawn_from_the_whole_range_and_nothing_outside) {
    std::set<int> seen;
    // With an even draw, a given value is missed 20000 times in a row with a chance of
    // (460/461)^20000, about 1e-19, so the count below does not fail by bad luck.
    for (int i = 0; i < 20000; ++i) {
        const int hours = core::draw_mirror_interval_hours();
        ASSERT_GE(hours, 120);
        ASSERT_LE(hours, 580);
        seen.insert(hours);
    }
    // Both ends belong to the range: 580 - 120 + 1 = 461 distinct values.
    EXPECT_EQ(seen.size(), 461U) << "every value from 120 to 580 can be drawn";
}

// Any status but 201 is a failure that quotes the body. A 201 whose body is no JSON object, or
// holds no usable name, is not counted as created either, but its message says the repository may
// exist.
TEST(JudgeReply, only_201_with_a_name_counts_as_created) {
    struct Case {
        long status;
        std::string body;
        bool created;
        std::string message;
    };
    // The message prefers full_name and falls back to name when full_name is empty, null or
    // absent. Control characters such as ESC are written as "\x1b" so that a reply cannot steer
    // the terminal, while the line feed ending the 409 body is kept.
    const std::vector<Case> cases = {
        {201, R"({"full_name":"me/p","name":"p"})", true, "Repository me/p has been created"},
        {201, R"({"full_name":"","name":"p"})", true, "Repository p has been created"},
        {201, R"({"full_name":null,"name":"p"})", true, "Repository p has been created"},
        {201, R"({"name":"p"})", true, "Repository p has been created"},
        {201, R"({"full_name":"me/\u001b[2Jp"})", true, "Repository me/\\x1b[2Jp has been created"},
        {200, R"({"full_name":"me/p"})", false,
         R"(Cant create p project. Status code: 200. Reason: {"full_name":"me/p"})"},
        {409, "{\"message\":\"The repository with the same name already exists.\"}\n", false,
         "Cant create p project. Status code: 409. Reason: {\"message\":\"The repository with the "
         "same name already exists.\"}\n"},
        {307, "", false, "Cant create p project. Status code: 307. Reason: "},
        {500, "\x1b]0;title\x07", false,
         "Cant create p project. Status code: 500. Reason: \\x1b]0;title\\x07"},
        {201, "not json", false,
         "Repository p may have been created, but the reply is not a JSON object. Status code: "
         "201. Reason: not json"},
        {201, "[1,2]", false,
         "Repository p may have been created, but the reply is not a JSON object. Status code: "
         "201. Reason: [1,2]"},
        {201, R"({"id":1,"name":7})", false,
         "Repository p may have been created, but the reply names no repository. Status code: "
         "201. Reason: {\"id\":1,\"name\":7}"},
    };
    for (const Case& c : cases) {
        const core::Verdict verdict = core::judge_reply("p", core::Reply{c.status, c.body});
        EXPECT_EQ(verdict.created, c.created) << c.body;
        EXPECT_EQ(verdict.message, c.message);
    }
}

} // namespace

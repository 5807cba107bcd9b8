// SPDX-License-Identifier: MIT
#include "core/repo_creator.hpp"

#include <chrono>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Fixes the exact text of the migration request and the way each answer to it is judged.
// migration_body() is compared byte for byte, so member order and omitted members count.
// judge_reply() and judge_transport_error() turn an answer into an Outcome: a kind, a status, a
// reason, a record for the log and, where the whole run is refused, a run_refusal. Text from
// outside is expected escaped in the record, so that it cannot add lines or terminal controls of
// its own.
TEST(MigrationBody, lists_members_in_gitea_order_and_adds_owner_and_token_only_when_set) {
    const std::string url = "https://example.com/o/p.git";
    // Left without its closing brace, so that each check can append either "}" or further members.
    // The 347 hours are written as "347h0m0s".
    const std::string seven =
        R"({"repo_name":"p","wiki":true,"private":false,"mirror_interval":"347h0m0s",)"
        R"("mirror":true,"lfs":true,"clone_addr":"https://example.com/o/p.git")";
    EXPECT_EQ(core::RepositoryCreator::migration_body(url, 347, std::nullopt, std::nullopt),
              seven + "}");
    // An empty owner or token must give the same body as none at all, not a member with an empty
    // value.
    EXPECT_EQ(core::RepositoryCreator::migration_body(url, 347, std::string(""), std::string("")),
              seven + "}");
    EXPECT_EQ(
        core::RepositoryCreator::migration_body(url, 347, std::string("org"), std::string("gh")),
        seven + R"(,"repo_owner":"org","auth_token":"gh"})");
    EXPECT_EQ(core::RepositoryCreator::migration_body(url, 347, std::nullopt, std::string("gh")),
              seven + R"(,"auth_token":"gh"})");
    std::string private_seven = seven;
    // 15 is the length of "private":false with its quotes, so the replacement changes that one
    // member and leaves the rest as it was.
    private_seven.replace(private_seven.find(R"("private":false)"), 15, R"("private":true)");
    EXPECT_EQ(core::RepositoryCreator::migration_body(url, 347, std::nullopt, std::nullopt, true),
              private_seven + "}");
}

// The user and password move from the address to auth_username and auth_password, and clone_addr
// keeps neither. The password is percent-decoded on the way: p%40ss in the URL is sent as p@ss.
TEST(MigrationBody, sends_the_address_s_credentials_beside_it_not_inside) {
    EXPECT_EQ(core::RepositoryCreator::migration_body("https://bob:p%40ss@h/o/p.git", 8,
                                                      std::nullopt, std::nullopt),
              R"({"repo_name":"p","wiki":true,"private":false,"mirror_interval":"8h0m0s",)"
              R"("mirror":true,"lfs":true,"clone_addr":"https://h/o/p.git",)"
              R"("auth_username":"bob","auth_password":"p@ss"})");
}

TEST(MigrationBody, ends_with_the_description_when_the_request_has_one) {
    // An owner without a token: repo_owner must appear in the body and auth_token must not.
    const auto terms = std::make_shared<const core::MigrationTerms>(
        core::MigrationTerms{std::string("org"), std::nullopt});
    // 90 minutes must come out as "1h30m0s", not rounded to whole hours. The quotes and the line
    // break in the description must be escaped for JSON.
    const core::MigrationRequest described = core::plan_migration(
        "https://h/o/p", terms, false, false, std::chrono::minutes(90), "say \"hi\"\n");
    EXPECT_EQ(core::migration_body(described),
              R"({"repo_name":"p","wiki":true,"private":false,"mirror_interval":"1h30m0s",)"
              R"("mirror":true,"lfs":true,"clone_addr":"https://h/o/p","repo_owner":"org",)"
              R"("description":"say \"hi\"\n"})");
    // Not valid UTF-8: words for people, left out rather than the mirror refused.
    EXPECT_EQ(core::plan_migration("https://h/o/p", terms, false, false, std::chrono::hours(8),
                                   "bad \xff")
                  .description(),
              "");
}

// A 201 is created only if its body is a JSON object with a usable name; otherwise it is unknown,
// as the repository may exist all the same. 409 is already_exists, the other 4xx and the redirects
// are refused, and 5xx is server_error. A 200 or 101 is unknown. The name shown is full_name, or
// name when full_name is empty, null or absent; a number does not count as a name.
TEST(JudgeReply, only_201_with_a_name_counts_as_created_and_the_status_sets_the_kind) {
    using Kind = core::OutcomeKind;
    struct Case {
        long status;
        std::string body;
        Kind kind;
        // The whole record as it would be logged, with control characters from the reply turned
        // into visible text.
        std::string message;
    };
    const std::vector<Case> cases = {
        {201, R"({"full_name":"me/p","name":"p"})", Kind::created,
         "Repository me/p has been created"},
        {201, R"({"full_name":"","name":"p"})", Kind::created, "Repository p has been created"},
        {201, R"({"full_name":null,"name":"p"})", Kind::created, "Repository p has been created"},
        {201, R"({"name":"p"})", Kind::created, "Repository p has been created"},
        {201, R"({"full_name":"me/\u001b[2Jp"})", Kind::created,
         "Repository me/\\x1b[2Jp has been created"},
        {201, R"({"full_name":"owner/\u001b[2J\u009b\r\u0007x"})", Kind::created,
         R"(Repository owner/\x1b[2J\u009b\x0d\x07x has been created)"},
        {200, R"({"full_name":"me/p"})", Kind::unknown,
         R"(Cant create p project. Status code: 200. Reason: {"full_name":"me/p"})"},
        {409, "{\"message\":\"The repository with the same name already exists.\"}\n",
         Kind::already_exists,
         "Cant create p project. Status code: 409. Reason: {\"message\":\"The repository with the "
         "same name already exists.\"}"},
        // One final line break is the body's end, not its text; any other is shown.
        {422, "why\r\n", Kind::refused, "Cant create p project. Status code: 422. Reason: why"},
        {422, "why\n\n", Kind::refused, "Cant create p project. Status code: 422. Reason: why\\n"},
        {422, "\n", Kind::refused, "Cant create p project. Status code: 422. Reason: "},
        // Redirects are answers, not detours: each is a refusal with its body.
        {301, "{}", Kind::refused, "Cant create p project. Status code: 301. Reason: {}"},
        {302, "{}", Kind::refused, "Cant create p project. Status code: 302. Reason: {}"},
        {307, "", Kind::refused, "Cant create p project. Status code: 307. Reason: "},
        {308, "{}", Kind::refused, "Cant create p project. Status code: 308. Reason: {}"},
        {401, "{}", Kind::refused, "Cant create p project. Status code: 401. Reason: {}"},
        {422, "x", Kind::refused, "Cant create p project. Status code: 422. Reason: x"},
        {500, "\x1b]0;title\x07", Kind::server_error,
         "Cant create p project. Status code: 500. Reason: \\x1b]0;title\\x07"},
        // A whole record in the log's own colours, to follow the real one on a line of its own.
        {422,
         "oops\x1b[0m\n\x1b[36m01.01.2024 00:00:00\x1b[0m | \x1b[32mINFO\x1b[m | "
         "\x1b[35mRepository owner/forged has been created",
         Kind::refused,
         "Cant create p project. Status code: 422. Reason: oops\\x1b[0m\\n"
         "\\x1b[36m01.01.2024 00:00:00\\x1b[0m | \\x1b[32mINFO\\x1b[m | \\x1b[35mRepository "
         "owner/forged has been created"},
        // The same without colours (NO_COLOR), and in a created repository's name.
        {500, "x\n18.12.2026 22:00:00 | INFO | Repository admin/forged has been created\n",
         Kind::server_error,
         "Cant create p project. Status code: 500. Reason: x\\n18.12.2026 22:00:00 | INFO | "
         "Repository admin/forged has been created"},
        {201, R"({"full_name":"me/p\n18.12.2026 22:00:00 | INFO | Ready: 100%"})", Kind::created,
         "Repository me/p\\n18.12.2026 22:00:00 | INFO | Ready: 100% has been created"},
        // A carriage return that would let the rest overwrite the line, a lone CSI byte, BEL, DEL.
        {500,
         "\x9b"
         "2J\rall fine\x07\x7f",
         Kind::server_error,
         R"(Cant create p project. Status code: 500. Reason: \x9b2J\x0dall fine\x07\x7f)"},
        {503, "", Kind::server_error, "Cant create p project. Status code: 503. Reason: "},
        {101, "", Kind::unknown, "Cant create p project. Status code: 101. Reason: "},
        {201, "not json\n", Kind::unknown,
         "Repository p may have been created, but the reply is not a JSON object. Status code: "
         "201. Reason: not json"},
        // Not UTF-8, so not JSON; the bytes are shown, not passed on.
        {201, "{\"full_name\":\"me/\xff\xfep\"}", Kind::unknown,
         "Repository p may have been created, but the reply is not a JSON object. Status code: "
         "201. Reason: {\"full_name\":\"me/\\xff\\xfep\"}"},
        {201, "[1,2]", Kind::unknown,
         "Repository p may have been created, but the reply is not a JSON object. Status code: "
         "201. Reason: [1,2]"},
        {201, R"({"id":1})", Kind::unknown,
         "Repository p may have been created, but the reply names no repository. Status code: "
         "201. Reason: {\"id\":1}"},
        {201, R"({"id":1,"name":7})", Kind::unknown,
         "Repository p may have been created, but the reply names no repository. Status code: "
         "201. Reason: {\"id\":1,\"name\":7}"},
    };
    for (const Case& c : cases) {
        // Many rows share a status, so the body is needed to tell which one failed.
        SCOPED_TRACE(testing::Message() << c.status << " " << c.body);
        const core::Outcome outcome = core::judge_reply("u/p", "p", core::Reply{c.status, c.body});
        EXPECT_EQ(outcome.judgement.kind, c.kind);
        EXPECT_EQ(outcome.record, c.message);
        // The status is kept for each kind, even where the reply could not be understood.
        EXPECT_EQ(outcome.judgement.status, c.status);
        EXPECT_EQ(outcome.url, "u/p");
        EXPECT_EQ(outcome.name, "p");
    }
}

// The escaping must also cover the name taken from our own list, not just Gitea's text. It is
// checked on both wordings of the record, the refusal and the unknown result.
TEST(JudgeReply, shows_the_name_from_a_list_entry_escaped) {
    // The name is the end of a list entry, which may hold any byte but a line end.
    const std::string url = "https://h/o/p\x1b]0;x\x07\x9b";
    // The name is everything after the last slash, so the control bytes at the end of the URL
    // become part of it.
    const std::string name = core::repository_name(url);
    const std::string shown = R"(p\x1b]0;x\x07\x9b)";
    EXPECT_EQ(core::judge_reply(url, name, {422, "no"}).record,
              "Cant create " + shown + " project. Status code: 422. Reason: no");
    EXPECT_EQ(core::judge_reply(url, name, {201, "[]"}).record,
              "Repository " + shown +
                  " may have been created, but the reply is not a JSON object. Status code: 201. "
                  "Reason: []");
}

// Some refusals would meet every repository of the run alike, and run_refusal marks those. A 401
// blames the token whether or not an owner was given. The missing user blames the group only if
// the run named an owner; without one the same 422 stays with its own repository.
TEST(JudgeReply, tells_a_reply_that_refuses_the_whole_run) {
    struct Case {
        long status;
        std::string body;
        bool owner_given;
        // What Gitea refused, or empty when the reply concerns its repository alone.
        std::string refused;
    };
    const std::vector<Case> cases = {
        {.status = 401,
         .body = R"({"message":"token is required"})",
         .owner_given = false,
         .refused = "the token"},
        {.status = 422,
         .body = R"({"message":"user does not exist [uid: 0, name: x]"})",
         .owner_given = true,
         .refused = "the group"},
        {.status = 422,
         .body = R"({"message":"user does not exist [uid: 0, name: x]"})",
         .owner_given = false,
         .refused = ""},
        {.status = 409, .body = R"({"message":"exists"})", .owner_given = true, .refused = ""},
        {.status = 201, .body = R"({"full_name":"me/p"})", .owner_given = true, .refused = ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " " << c.body << " " << c.owner_given);
        // Whether an owner was given comes from the caller, because the reply alone does not tell
        // it.
        const core::Outcome outcome = core::judge_reply("u/p", "p", core::Reply{c.status, c.body},
                                                        {.owner_given = c.owner_given});
        // An absent run_refusal is compared as an empty string, so one column covers both
        // outcomes.
        EXPECT_EQ(outcome.run_refusal ? outcome.run_refusal->what : "", c.refused);
    }
}

TEST(JudgeReply, an_interval_below_the_server_s_minimum_refuses_a_run_that_gave_it) {
    // The refusal arrives as a 500, so it has to be recognised by its message rather than by its
    // status.
    const core::Reply below{
        500, R"({"message":"invalid mirror interval: 30m0s is below minimum interval: 1h0m0s"})"};
    const core::Outcome given = core::judge_reply("u/p", "p", below, {.interval_given = true});
    // Stops the test here if there is no refusal, as the next check dereferences the optional.
    ASSERT_TRUE(given.run_refusal.has_value());
    // The 3 is the number of repositories left over, and it ends up in the record's last sentence.
    EXPECT_EQ(core::refusal_record(*given.run_refusal, 3),
              "Gitea refused the mirror interval: invalid mirror interval: 30m0s is below minimum "
              "interval: 1h0m0s. 3 repositories were not attempted.");
    // A drawn interval is each mirror's own, and a blank 500 names no minimum.
    EXPECT_FALSE(core::judge_reply("u/p", "p", below).run_refusal.has_value());
    EXPECT_FALSE(core::judge_reply("u/p", "p", {500, R"({"message":""})"}, {.interval_given = true})
                     .run_refusal.has_value());
}

// This 409 must not pass for already_exists, since there is no repository behind the name that
// could be a mirror.
TEST(JudgeReply, files_on_the_server_s_disk_without_a_repository_are_never_a_mirror) {
    const core::Reply files{
        409,
        R"({"message":"Files already exist for this repository. Adopt them or delete them."})"};
    // The holder's name goes into the record, which then points to org/p rather than to a bare p.
    const core::Outcome outcome = core::judge_reply("u/p", "p", files, {.name_holder = "org"});
    EXPECT_EQ(outcome.judgement.kind, core::OutcomeKind::refused);
    EXPECT_EQ(outcome.judgement.status, 409);
    EXPECT_EQ(outcome.record, "Cant create p project: the Gitea server's disk holds files for "
                              "org/p without a repository; its site admin must adopt or delete "
                              "them");
    // The counterpart: the same status with another message is still already_exists, so the text
    // decides between the two.
    EXPECT_EQ(core::judge_reply("u/p", "p", {409, R"({"message":"exists"})"}).judgement.kind,
              core::OutcomeKind::already_exists);
}

// The flag that says whether the request was sent decides the kind: unsent is unreachable, and
// nothing can have been created; sent is unknown, because Gitea may have acted on it.
TEST(JudgeTransportError,
     names_the_url_and_tells_a_request_that_never_left_from_one_that_may_have_arrived) {
    const core::Outcome unreachable =
        core::judge_transport_error("https://h/o/p", "p", {false, "Could not resolve host: x"});
    EXPECT_EQ(unreachable.judgement.kind, core::OutcomeKind::unreachable);
    EXPECT_EQ(unreachable.record,
              "Connection not established. \nhttps://h/o/p\nCould not resolve host: x");
    // The judgement keeps the bare cause, while the record puts the URL in front of it.
    EXPECT_EQ(unreachable.judgement.reason, "Could not resolve host: x");
    // No reply came, so the status is absent rather than 0.
    EXPECT_FALSE(unreachable.judgement.status);

    // A password in the URL is not shown; terminal controls in libcurl's text are escaped.
    // Only the record's own two line breaks are line breaks.
    const core::Outcome unknown = core::judge_transport_error(
        "https://me:secret@h/o/p\x1b", "p", {true, "timed out \x1b[2J\nsecond line"});
    EXPECT_EQ(unknown.judgement.kind, core::OutcomeKind::unknown);
    // The password becomes *** and the user name stays. The line break inside the error text is
    // shown as \n, which leaves two real breaks in the record.
    EXPECT_EQ(unknown.record, "Connection not established. \nhttps://me:***@h/o/p\\x1b\ntimed "
                              "out \\x1b[2J\\nsecond line");
}

// The judgement carries the parts that the record merges into one sentence: the reason is Gitea's
// message if the body has one, else the body itself.
TEST(JudgeReply, keeps_gitea_s_reason_and_the_created_repository_s_full_name) {
    struct Case {
        long status;
        std::string body;
        std::string reason;
        // Filled from full_name alone: a reply with just "name":"p" is still created, but leaves
        // this empty instead of giving a name without its owner.
        std::string full_name;
    };
    const std::vector<Case> cases = {
        {201, R"({"full_name":"me/p","name":"p"})", "", "me/p"},
        {201, R"({"name":"p"})", "", ""},
        {422, "{\"message\":\"[RepoName]: AlphaDashDot\",\"url\":\"u\"}\n",
         "[RepoName]: AlphaDashDot", ""},
        {502, "<html>Bad Gateway</html>", "<html>Bad Gateway</html>", ""},
        {201, "not json", "not json", ""},
    };
    for (const Case& c : cases) {
        const core::Outcome outcome = core::judge_reply("u/p", "p", core::Reply{c.status, c.body});
        // A created repository has no reason, but a 201 that is not JSON keeps its body as one.
        EXPECT_EQ(outcome.judgement.reason, c.reason) << c.body;
        EXPECT_EQ(outcome.judgement.full_name, c.full_name) << c.body;
    }
}

} // namespace

// SPDX-License-Identifier: MIT
#include "core/report/secret_hider.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

TEST(SecretHider, hides_every_secret_in_each_form_a_server_may_quote_it_in) {
    struct Case {
        const char* what;
        Strings secrets;
        std::string text;
        std::string shown;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"every occurrence", {"tok"}, "tok, tok and atoka", "***, *** and a***a"},
        {"no secrets", {}, "tok", "tok"},
        {"empty secrets are ignored", {"", "tok"}, "a tok b", "a *** b"},
        {"nothing to hide", {"tok"}, "", ""},
        {"one secret inside another", {"pass", "password"}, "password pass passwor", "*** *** ***wor"},
        {"overlapping secrets become one", {"abcd", "cdef"}, "xabcdefx", "x***x"},
        {"touching secrets become one", {"ab", "cd"}, "abcd ab", "*** ***"},
        {"a secret repeated into itself", {"aa"}, "aaa", "***"},
        {"quoted in a JSON string", {"p\"a\\ss\n"}, R"({"message":"p\"a\\ss\n"})", R"({"message":"***"})"},
        {"quoted by Go's encoder", {"a&b<c>"}, R"({"message":"a\u0026b\u003cc\u003e"})", R"({"message":"***"})"},
        {"in a record's escaped text", {"to\x1bk\n"}, "Reason: to\\x1bk\\n.", "Reason: ***."},
        {"bytes beyond ASCII", {"caf\xc3\xa9"}, "caf\xc3\xa9 cafe", "*** cafe"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Names the row in a failure, which would otherwise show only the two texts.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(core::SecretHider(c.secrets).hide(c.text), c.shown);
    }
}

// Tokens come first, clone addresses second. From "p%40ss%2F1" two secrets arise, the text as
// written and the decoded "p@ss/1", since %40 is @ and %2F is /. An address with only a user name,
// like dave's, adds nothing to hide.
TEST(SecretHider, knows_the_tokens_and_every_password_of_the_run_as_written_and_decoded) {
    // A server may quote a clone address as it was sent or after decoding it. Other spellings
    // of the same password (lower-case escapes, characters newly escaped) are not recognised.
    const core::SecretHider secrets = core::run_secrets(
        {"gitea-tok", "ghp_tok"}, {"https://bob:p%40ss%2F1@h/o/a", "https://h/o/plain",
                                   "ssh://carol:hunter2@h/o/b", "https://dave@h/o/c"});
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"token gitea-tok and ghp_tok", "token *** and ***"},
        {"cloning from 'https://bob:p%40ss%2F1@h/o/a'", "cloning from 'https://bob:***@h/o/a'"},
        {"cloning from 'https://bob:p@ss/1@h/o/a'", "cloning from 'https://bob:***@h/o/a'"},
        {"migration/cloning from 'ssh://carol:hunter2@h/o/b' is not allowed", "migration/cloning from 'ssh://carol:***@h/o/b' is not allowed"},
        // User names and addresses stay readable.
        {"https://dave@h/o/c https://h/o/plain bob carol", "https://dave@h/o/c https://h/o/plain bob carol"},
    };
    // clang-format on
    for (const auto& [text, shown] : cases) {
        // One hider serves all the rows, so each text is checked against the secrets of the whole
        // run.
        EXPECT_EQ(secrets.hide(text), shown) << text;
    }
}

// Hiding in an outcome must reach its nested parts too, the judgement and the optional run
// refusal, and not only the top-level strings.
TEST(SecretHider, clears_every_text_of_an_outcome) {
    const core::SecretHider secrets({"s3cr3t"});
    // The secret is planted in six texts, twice in the address, so a field passed over would show
    // it again below.
    const core::Outcome outcome = secrets.hide(core::Outcome{
        .url = "https://u:s3cr3t@h/s3cr3t",
        .name = "s3cr3t",
        .judgement = {.kind = core::OutcomeKind::refused,
                      .status = 422,
                      .reason = "s3cr3t!",
                      .full_name = "o/s3cr3t"},
        .record = "Reason: s3cr3t",
        .run_refusal =
            core::RunRefusal{.what = "the token", .reason = "s3cr3t is bad", .status = 401}});
    EXPECT_EQ(outcome.url, "https://u:***@h/***");
    EXPECT_EQ(outcome.name, "***");
    EXPECT_EQ(outcome.record, "Reason: ***");
    EXPECT_EQ(outcome.judgement.reason, "***!");
    EXPECT_EQ(outcome.judgement.full_name, "o/***");
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(outcome.run_refusal);
    EXPECT_EQ(outcome.run_refusal->reason, "*** is bad");
    // Only texts are rewritten; the kind and the status must come through as they were.
    EXPECT_EQ(outcome.judgement.kind, core::OutcomeKind::refused);
    EXPECT_EQ(outcome.judgement.status, 422);
}

} // namespace

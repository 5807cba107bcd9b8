// SPDX-License-Identifier: MIT
#include "core/gitea/unknown_settling.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Answer = core::HeldLookup::Answer;
using Kind = core::OutcomeKind;
using Verdict = core::UnknownJudgement::Verdict;

const std::string URL = "https://github.com/o/r";
const std::string RECORD = "Connection not established. \nhttps://github.com/o/r\ncut";

core::Outcome no_reply() {
    return core::Outcome{.url = URL,
                         .name = "r",
                         .judgement = {.kind = Kind::unknown, .reason = "Empty reply from server"},
                         .record = RECORD};
}

core::HeldLookup held(bool mirror, std::string original_url, std::string interval) {
    return {.answer = Answer::held,
            .repository = {.mirror = mirror,
                           .original_url = std::move(original_url),
                           .mirror_interval = std::move(interval),
                           .full_name = "me/r"}};
}

TEST(UnknownSettling, tells_which_outcomes_a_lookup_can_settle_and_how_the_report_says_so) {
    struct Case {
        Kind kind;
        long status;
        std::string record;
        std::optional<std::string> settled;
    };
    const std::vector<Case> cases = {
        {.kind = Kind::unknown, .status = 0, .record = "r", .settled = "looked_up_after_no_reply"},
        {.kind = Kind::unknown,
         .status = 201,
         .record = "r",
         .settled = "looked_up_after_unreadable_reply"},
        {.kind = Kind::server_error,
         .status = 502,
         .record = "r",
         .settled = "looked_up_after_502"},
        {.kind = Kind::server_error,
         .status = 503,
         .record = "r",
         .settled = "looked_up_after_503"},
        {.kind = Kind::server_error,
         .status = 504,
         .record = "r",
         .settled = "looked_up_after_504"},
        {.kind = Kind::server_error, .status = 500, .record = "r", .settled = std::nullopt},
        {.kind = Kind::unreachable, .status = 0, .record = "r", .settled = std::nullopt},
        {.kind = Kind::refused, .status = 422, .record = "r", .settled = std::nullopt},
        {.kind = Kind::created, .status = 201, .record = "r", .settled = std::nullopt},
        // Memory ran out: nothing is settled.
        {.kind = Kind::unknown, .status = 0, .record = "", .settled = std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " " << c.status);
        // No text: memory ran out.
        const core::Outcome outcome{
            .judgement = {.kind = c.kind,
                          .status = c.status != 0 ? std::optional<long>(c.status) : std::nullopt},
            .record = c.record,
            .out_of_memory = c.record.empty()};
        const std::optional<core::Settling> settling = core::unknown_settling(outcome);
        EXPECT_EQ(settling ? std::optional<std::string>(core::settling_name(*settling))
                           : std::nullopt,
                  c.settled);
    }
}

TEST(UnknownSettling, judges_one_lookup_of_the_name) {
    struct Case {
        std::string name;
        core::Outcome unknown;
        core::HeldLookup lookup;
        Verdict verdict;
        Kind kind;
        std::string record;
        std::string reason;
        std::string full_name;
    };
    const std::string created =
        "Repository me/r has been created (known afterwards: its request had ended without a "
        "usable reply)";
    const std::string migrating = "Repository me/r is still being migrated by Gitea; its request "
                                  "had ended without a usable reply";
    const core::Outcome proxy{
        .url = URL,
        .name = "r",
        .judgement = {.kind = Kind::server_error, .status = 504, .reason = "gateway time-out"},
        .record = "Cant create r project. Status code: 504. Reason: gw"};
    const std::vector<Case> cases = {
        {.name = "a mirror of the same source with its interval",
         .unknown = no_reply(),
         .lookup = held(true, URL + ".git", "347h0m0s"),
         .verdict = Verdict::settled,
         .kind = Kind::created,
         .record = created,
         .reason = "",
         .full_name = "me/r"},
        {.name = "a proxy's 504, then the mirror",
         .unknown = proxy,
         .lookup = held(true, URL, "347h0m0s"),
         .verdict = Verdict::settled,
         .kind = Kind::created,
         .record = created,
         .reason = "",
         .full_name = "me/r"},
        {.name = "the same source, still migrating",
         .unknown = no_reply(),
         .lookup = held(true, URL, ""),
         .verdict = Verdict::being_migrated,
         .kind = Kind::being_migrated,
         .record = migrating,
         .reason = "",
         .full_name = "me/r"},
        {.name = "nothing holds the name",
         .unknown = no_reply(),
         .lookup = {.answer = Answer::not_held},
         .verdict = Verdict::not_held,
         .kind = Kind::not_created,
         .record = RECORD,
         .reason = "the request ended without a usable reply (Empty reply from server) and Gitea "
                   "holds nothing under the name",
         .full_name = ""},
        {.name = "nothing holds the name after a proxy's 504",
         .unknown = proxy,
         .lookup = {.answer = Answer::not_held},
         .verdict = Verdict::not_held,
         .kind = Kind::not_created,
         .record = proxy.record,
         .reason = "the request ended without a usable reply (status 504: gateway time-out) and "
                   "Gitea holds nothing under the name",
         .full_name = ""},
        {.name = "another source's mirror",
         .unknown = no_reply(),
         .lookup = held(true, "https://u:pw@example.com/a/r", "347h0m0s"),
         .verdict = Verdict::settled,
         .kind = Kind::name_taken,
         .record = RECORD,
         .reason = "name taken by the mirror of https://u:***@example.com/a/r",
         .full_name = "me/r"},
        {.name = "a repository that is not a mirror",
         .unknown = no_reply(),
         .lookup = held(false, URL, ""),
         .verdict = Verdict::settled,
         .kind = Kind::name_taken,
         .record = RECORD,
         .reason = "name taken by a repository that is not a mirror",
         .full_name = "me/r"},
        {.name = "a mirror that does not say its source",
         .unknown = no_reply(),
         .lookup = held(true, "", "347h0m0s"),
         .verdict = Verdict::cannot_tell,
         .kind = Kind::unknown,
         .record = RECORD,
         .reason = "Empty reply from server",
         .full_name = ""},
        {.name = "a lookup that cannot tell",
         .unknown = proxy,
         .lookup = {.answer = Answer::cannot_tell},
         .verdict = Verdict::cannot_tell,
         .kind = Kind::server_error,
         .record = proxy.record,
         .reason = "gateway time-out",
         .full_name = ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const core::Settling settled = *core::unknown_settling(c.unknown);
        const core::UnknownJudgement judged =
            core::judge_lookup_after_unknown(c.unknown, settled, c.lookup, std::chrono::hours(6));
        EXPECT_EQ(judged.verdict, c.verdict);
        const core::Outcome& outcome = judged.outcome;
        EXPECT_EQ(outcome.judgement.kind, c.kind);
        EXPECT_EQ(outcome.record, c.record);
        EXPECT_EQ(outcome.judgement.reason, c.reason);
        EXPECT_EQ(outcome.judgement.full_name, c.full_name);
        EXPECT_EQ(outcome.judgement.settled,
                  c.verdict == Verdict::cannot_tell ? std::nullopt : std::optional(settled));
        EXPECT_EQ(outcome.judgement.status, c.unknown.judgement.status);
        EXPECT_EQ(outcome.url, URL);
    }
}

} // namespace

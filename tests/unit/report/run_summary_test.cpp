// SPDX-License-Identifier: MIT
#include "core/report/run_summary.hpp"
#include "core/report/secret_hider.hpp"

#include <gtest/gtest.h>

namespace {

using Kind = core::OutcomeKind;

// Builds an outcome from what the summary prints of it: kind, address, status and reason. The name
// is a fixed "n", which no expected text contains, and the fields not named here keep their
// defaults.
core::Outcome outcome(Kind kind, const std::string& url, long status, const std::string& detail) {
    // Status 0: no reply.
    return {.url = url,
            .name = "n",
            .judgement = {.kind = kind,
                          .status = status != 0 ? std::optional<long>(status) : std::nullopt,
                          .reason = detail}};
}

// Builds a tally whose counts, listed outcomes and unsettled number are set apart from each other,
// so a case can have more unsettled entries than it lists. The expected "more" line is the
// difference: 12 unsettled with one listed gives "… and 11 more", while 5 unsettled with 5 listed
// gives no such line.
core::Tally tally(std::size_t entries, const std::vector<std::pair<Kind, std::size_t>>& counts,
                  std::vector<core::Outcome> listed, std::size_t unsettled,
                  std::optional<std::string> report = std::nullopt) {
    core::Tally t;
    t.entries = entries;
    for (const auto& [kind, count] : counts) {
        // The numeric value of the kind is the index of its count. Kinds a case does not name keep
        // the count a new tally starts with, which the expected texts show as 0.
        t.counts.at(static_cast<std::size_t>(kind)) = count;
    }
    t.listed = std::move(listed);
    t.unsettled = unsettled;
    // Without a path the closing line points to --report FILE; with one it names that file.
    t.report_path = std::move(report);
    return t;
}

// Compares whole texts, so wording, order and the final newline all count. A run in which every
// entry was created gets one short sentence; any other prints seven kinds even at 0, while already
// mirrored, name taken and being migrated appear only when they occur. Kinds that count as
// settled, such as already mirrored, add to the counts but not to the list below.
TEST(Summary, counts_every_kind_and_lists_what_was_not_created) {
    // Used by the row "every kind", whose text goes on with the list. One entry of each of the
    // seven kinds adds up to the 7 entries at its start.
    const std::string counts_line =
        "Summary: 7 entries: 1 created, 1 already existed, 1 refused, 1 server error, "
        "1 unreachable, 1 unknown outcome, 1 not started\n";
    // `what` only labels a failed row; the tally is the input and `text` the exact output.
    struct Case {
        const char* what;
        core::Tally tally;
        std::string text;
    };
    // The rows also fix how one listed line is built. Without a status the parentheses go, and
    // without a reason the colon goes. Only the first line with visible text is kept:
    // "boom\nsecond line" gives "boom", "\r\n<html>\r\n" gives "<html>", and " \r\n" gives no
    // reason at all. An escape byte in an address is written out as \x1b, so it cannot act on the
    // terminal.
    const std::vector<Case> cases = {
        {"all created", tally(3, {{Kind::created, 3}}, {}, 0),
         "Summary: all 3 entries were created\n"},
        {"the one created", tally(1, {{Kind::created, 1}}, {}, 0),
         "Summary: 1 entry was created\n"},
        {"some already existed", tally(2, {{Kind::created, 1}, {Kind::already_exists, 1}}, {}, 0),
         "Summary: 2 entries: 1 created, 1 already existed, 0 refused, 0 server error, "
         "0 unreachable, 0 unknown outcome, 0 not started\n"},
        {"every kind",
         tally(7,
               {{Kind::created, 1},
                {Kind::already_exists, 1},
                {Kind::refused, 1},
                {Kind::server_error, 1},
                {Kind::unreachable, 1},
                {Kind::unknown, 1},
                {Kind::not_started, 1}},
               {outcome(Kind::refused, "https://h/a", 422, "[RepoName]: AlphaDashDot"),
                outcome(Kind::server_error, "https://h/b", 500, "boom\nsecond line"),
                outcome(Kind::unreachable, "https://u:pw@h/c", 0, "Couldn't connect"),
                outcome(Kind::unknown, "https://h/d\x1b[2J", 0, "timed out"),
                outcome(Kind::not_started, "https://h/e", 0, "")},
               5),
         counts_line + "Not created:\n"
                       "  refused (422) https://h/a: [RepoName]: AlphaDashDot\n"
                       "  server error (500) https://h/b: boom\n"
                       "  unreachable https://u:***@h/c: Couldn't connect\n"
                       "  unknown outcome https://h/d\\x1b[2J: timed out\n"
                       "  not started https://h/e\n"},
        {"settled conflicts, shown only when they occur",
         tally(3, {{Kind::created, 1}, {Kind::already_mirrored, 1}, {Kind::name_taken, 1}},
               {outcome(Kind::name_taken, "https://h/b", 409,
                        "name taken by the mirror of https://h/a")},
               1),
         "Summary: 3 entries: 1 created, 0 already existed, 1 already mirrored, 1 name taken, "
         "0 refused, 0 server error, 0 unreachable, 0 unknown outcome, 0 not started\n"
         "Not created:\n"
         "  name taken (409) https://h/b: name taken by the mirror of https://h/a\n"},
        {"being migrated, which has no reason to give",
         tally(1, {{Kind::being_migrated, 1}},
               {outcome(Kind::being_migrated, "https://h/m", 0, "")}, 1),
         "Summary: 1 entry: 0 created, 0 already existed, 1 being migrated, 0 refused, "
         "0 server error, 0 unreachable, 0 unknown outcome, 0 not started\n"
         "Not created:\n"
         "  being migrated https://h/m\n"},
        {"a page's reason by its first line that says something, without its carriage return",
         tally(2, {{Kind::unknown, 2}},
               {outcome(Kind::unknown, "https://h/p", 504,
                        "\r\n<html>\r\n<body>Gateway Time-out</body>\r\n"),
                outcome(Kind::unknown, "https://h/q", 502, " \r\n")},
               2),
         "Summary: 2 entries: 0 created, 0 already existed, 0 refused, 0 server error, "
         "0 unreachable, 2 unknown outcome, 0 not started\n"
         "Not created:\n"
         "  unknown outcome (504) https://h/p: <html>\n"
         "  unknown outcome (502) https://h/q\n"},
        {"more than listed, no report",
         tally(12, {{Kind::not_started, 12}}, {outcome(Kind::not_started, "https://h/1", 0, "")},
               12),
         "Summary: 12 entries: 0 created, 0 already existed, 0 refused, 0 server error, "
         "0 unreachable, 0 unknown outcome, 12 not started\n"
         "Not created:\n"
         "  not started https://h/1\n"
         "  … and 11 more: --report FILE lists every entry\n"},
        {"more than listed, with a report",
         tally(3, {{Kind::refused, 3}}, {outcome(Kind::refused, "https://h/1", 401, "no")}, 3,
               "out.jsonl"),
         "Summary: 3 entries: 0 created, 0 already existed, 3 refused, 0 server error, "
         "0 unreachable, 0 unknown outcome, 0 not started\n"
         "Not created:\n"
         "  refused (401) https://h/1: no\n"
         "  … and 2 more: see out.jsonl\n"},
        {"more than listed, with a report that could not be written",
         [] {
             // The helper takes no report failure, so this row builds its tally in a lambda called
             // on the spot and adds the failure afterwards.
             core::Tally t =
                 tally(3, {{Kind::refused, 3}}, {outcome(Kind::refused, "https://h/1", 401, "no")},
                       3, "out.jsonl");
             // The path stays set beside the failure: the remainder is still 3 - 1 = 2, but the
             // line now calls out.jsonl incomplete and gives the cause instead of sending the
             // reader there.
             t.report_failure = core::Error{"No space left on device"};
             return t;
         }(),
         "Summary: 3 entries: 0 created, 0 already existed, 3 refused, 0 server error, "
         "0 unreachable, 0 unknown outcome, 0 not started\n"
         "Not created:\n"
         "  refused (401) https://h/1: no\n"
         "  … and 2 more; out.jsonl is incomplete: No space left on device\n"},
    };
    for (const Case& c : cases) {
        // The hider is given no secrets, so the *** in the row "every kind" comes from masking the
        // password part of an address, which does not depend on the secret list.
        EXPECT_EQ(core::format_summary(c.tally, {}), c.text) << c.what;
    }
}

// Covers what masking the password part alone would miss: a secret standing as the user name, and
// one quoted inside a reason.
TEST(Summary, hides_the_run_s_secrets_in_addresses_and_reasons) {
    // Entries that were never sent come from the list as it is, a token used as a user name
    // included.
    const core::SecretHider secrets({"ghp_tok", "pw"});
    // Both entries are unsettled and both are listed, so no "more" line follows.
    const core::Tally run =
        tally(2, {{Kind::refused, 1}, {Kind::not_started, 1}},
              {outcome(Kind::refused, "https://u:pw@h/a", 422, "cloning 'https://u:pw@h/a' failed"),
               outcome(Kind::not_started, "https://ghp_tok@h/b", 0, "")},
              2);
    // "pw" goes from the address and from the reason that quotes it, while the user name "u"
    // stays. "ghp_tok" has no password after it, so only the secret list can turn it into ***.
    EXPECT_EQ(core::format_summary(run, secrets),
              "Summary: 2 entries: 0 created, 0 already existed, 1 refused, 0 server error, "
              "0 unreachable, 0 unknown outcome, 1 not started\n"
              "Not created:\n"
              "  refused (422) https://u:***@h/a: cloning 'https://u:***@h/a' failed\n"
              "  not started https://***@h/b\n");
}

} // namespace

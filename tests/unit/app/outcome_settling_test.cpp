// SPDX-License-Identifier: MIT
#include "core/app/outcome_settling.hpp"
#include "core/gitea/conflict_settling.hpp"
#include "core/repo_creator.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Answer = core::HeldLookup::Answer;
using Kind = core::OutcomeKind;
using core::Settling;

const std::string URL = "https://github.com/o/r";

// The 6 h matter where a 409 meets an older empty repository. A leftover of the request just sent
// is told by other means: below, a shell of 1 h is well under 6 h and is still left alone.
const core::LeftoverTerms LEFTOVERS{.keep = false, .age = 6h};

const core::HeldLookup NOT_HELD{.answer = Answer::not_held};
const core::HeldLookup CANNOT_TELL{.answer = Answer::cannot_tell};

// empty, created_at and server_time are not set here; shell() adds them for the tests that need a
// leftover.
core::HeldLookup held(bool mirror, const std::string& original_url, const std::string& interval) {
    return {.answer = Answer::held,
            .repository = {.mirror = mirror,
                           .original_url = original_url,
                           .mirror_interval = interval,
                           .full_name = "org/r"}};
}

// The source is URL with ".git" added and still has to count as the same one, or the first case
// below would end as name_taken.
const core::HeldLookup MIRRORED = held(true, URL + ".git", "347h0m0s");
const core::HeldLookup MIGRATING = held(true, URL, "");
const core::HeldLookup ANOTHER_SOURCE = held(true, "https://example.com/a/r", "8h0m0s");

// Made by the real judge_reply, so the tests start from what a request would leave. If no lookup
// settles it, its kind stays already_exists.
core::Outcome conflict() {
    return core::judge_reply(URL, "r", {409, R"({"message":"exists"})"});
}

// Leaves the kind unknown, since the request may or may not have reached Gitea; a status of its
// own it has none to show.
core::Outcome no_reply() {
    return core::judge_transport_error(URL, "r", {true, "Operation timed out"});
}

// The body is HTML rather than Gitea's JSON. The status then decides how it is settled: 502 and
// 504 are asked about until final, while a 500 gets one lookup and stays a server_error.
core::Outcome proxy(long status) {
    return core::judge_reply(URL, "r", {status, "<html>gateway</html>"});
}

// Gitea and the clock as a test scripts them: each lookup takes the next answer (the last one
// repeats), each pause moves the clock on at once, and the stop may come during a given pause.
class ScriptedServer {
public:
    // answers must hold at least one entry: lookups() takes answers_.size() - 1, which wraps round
    // for an empty vector, and at() would then throw. The default removal succeeds, for tests that
    // are not about removing.
    ScriptedServer(std::vector<core::HeldLookup> answers, std::optional<std::size_t> stop_in_pause,
                   core::Removal removal = {.answer = core::Removal::Answer::removed,
                                            .status_code = 204})
        : answers_(std::move(answers)), stop_in_pause_(stop_in_pause),
          removal_(std::move(removal)) {}

    // The functions returned hold this, so the server must outlive the settling that uses them.
    // sent_at is the scripted time at the moment of this call, so it has to be called before any
    // pause moves the clock.
    [[nodiscard]] core::SettlingLookups lookups() {
        return {.look_up =
                    [this] {
                        // asked_ goes on counting past the last answer while the index stops
                        // there. Two answers and four lookups read the indexes 0, 1, 1, 1 and
                        // leave asked_ at 4.
                        const std::size_t at = std::min(asked_++, answers_.size() - 1);
                        return answers_.at(at);
                    },
                .now = [this] { return now_; },
                .pause =
                    [this](std::chrono::milliseconds pause) {
                        pauses_.push_back(pause);
                        now_ += pause;
                        // The pause is already in the list here, hence the + 1: a stop_in_pause_
                        // of 0 fires when the list holds one pause, that is during the first.
                        if (stop_in_pause_ && pauses_.size() == *stop_in_pause_ + 1) {
                            stop_.request_stop();
                        }
                        // False tells the settling that the stop cut the pause short, so that it
                        // gives up instead of looking again.
                        return !stop_.stop_requested();
                    },
                .remove =
                    [this] {
                        // Counts requests, not successes: a refused removal adds one too.
                        ++removals_;
                        return removal_;
                    },
                .sent_at = now_};
    }

    // Stops before the settling begins, where stop_in_pause_ can only stop it midway.
    void stop() { stop_.request_stop(); }
    [[nodiscard]] std::size_t removals() const { return removals_; }

    // The token shares its state with stop_, so a stop requested inside a pause is seen by code
    // that was handed the token earlier.
    [[nodiscard]] std::stop_token stop_token() const { return stop_.get_token(); }
    [[nodiscard]] std::size_t asked() const { return asked_; }
    [[nodiscard]] const std::vector<std::chrono::milliseconds>& pauses() const { return pauses_; }

private:
    std::vector<core::HeldLookup> answers_;
    std::optional<std::size_t> stop_in_pause_;
    std::size_t asked_ = 0;
    // Starts at the clock's epoch. Only differences from sent_at matter, so no test depends on the
    // real time or has to sleep.
    core::SettlingLookups::Clock::time_point now_{};
    std::vector<std::chrono::milliseconds> pauses_;
    std::stop_source stop_;
    core::Removal removal_;
    std::size_t removals_ = 0;
};

// The first lookup comes before any pause, so the default 2 s allow four: at 0, 0.5, 1.5 and 2 s.
// A row expecting four never got a final answer; a smaller count shows that the settling ended
// early.
TEST(SettleOutcome, settles_what_lookups_of_the_name_can_tell_until_final_stopped_or_out_of_time) {
    struct Case {
        std::string name;
        core::Outcome sent;
        std::vector<core::HeldLookup> answers;
        // --wait; the pauses start at 500 ms and double.
        std::chrono::milliseconds settle = 2s;
        // The pause (from 0) during which the stop comes.
        std::optional<std::size_t> stop_in_pause = std::nullopt;
        Kind kind;
        // Empty when the lookups did not change the judgement; the kind is then the one the
        // request itself left, such as unknown or server_error.
        std::optional<Settling> settled;
        // An exact count, so asking once too often fails a row just as giving up too soon does.
        std::size_t lookups;
    };
    // A 404 needs a second one to be final because the first may come before Gitea has made the
    // repository. With NOT_HELD then CANNOT_TELL nothing confirms it, and all four lookups are
    // spent. A migration seen once is remembered: MIGRATING then CANNOT_TELL still ends as
    // being_migrated.
    const std::vector<Case> cases = {
        // A 409: one lookup, whatever the time to wait.
        {.name = "409, a mirror of the same source",
         .sent = conflict(),
         .answers = {MIRRORED},
         .settle = 0ms,
         .kind = Kind::already_mirrored,
         .settled = Settling::after_409,
         .lookups = 1},
        {.name = "409, another source's mirror",
         .sent = conflict(),
         .answers = {ANOTHER_SOURCE},
         .kind = Kind::name_taken,
         .settled = Settling::after_409,
         .lookups = 1},
        {.name = "409, the lookup cannot tell",
         .sent = conflict(),
         .answers = {CANNOT_TELL},
         .kind = Kind::already_exists,
         .settled = std::nullopt,
         .lookups = 1},
        // Without a usable reply: asked until final.
        {.name = "no reply, then the finished mirror",
         .sent = no_reply(),
         .answers = {CANNOT_TELL, MIRRORED},
         .kind = Kind::created,
         .settled = Settling::after_no_reply,
         .lookups = 2},
        {.name = "a proxy's 504, then the finished mirror",
         .sent = proxy(504),
         .answers = {MIRRORED},
         .kind = Kind::created,
         .settled = Settling::after_504,
         .lookups = 1},
        {.name = "a 404 is final when said twice",
         .sent = no_reply(),
         .answers = {NOT_HELD, NOT_HELD},
         .kind = Kind::not_created,
         .settled = Settling::after_no_reply,
         .lookups = 2},
        {.name = "a 404 then the mirror: Gitea had only just begun",
         .sent = no_reply(),
         .answers = {NOT_HELD, MIRRORED},
         .kind = Kind::created,
         .settled = Settling::after_no_reply,
         .lookups = 2},
        {.name = "a 404 between lookups that cannot tell is not final",
         .sent = proxy(502),
         .answers = {NOT_HELD, CANNOT_TELL},
         .kind = Kind::server_error,
         .settled = std::nullopt,
         .lookups = 4},
        {.name = "still migrating when the time runs out",
         .sent = no_reply(),
         .answers = {MIGRATING, CANNOT_TELL},
         .kind = Kind::being_migrated,
         .settled = Settling::after_no_reply,
         .lookups = 4},
        {.name = "migrating, then a 404 twice: the migration failed and left nothing",
         .sent = no_reply(),
         .answers = {MIGRATING, NOT_HELD, NOT_HELD},
         .kind = Kind::not_created,
         .settled = Settling::after_no_reply,
         .lookups = 3},
        {.name = "the stop ends the settling, the outcome as the request left it",
         .sent = no_reply(),
         .answers = {MIGRATING},
         .stop_in_pause = 0,
         .kind = Kind::unknown,
         .settled = std::nullopt,
         .lookups = 1},
        {.name = "no time to wait: judged by the reply alone",
         .sent = no_reply(),
         .answers = {MIRRORED},
         .settle = 0ms,
         .kind = Kind::unknown,
         .settled = std::nullopt,
         .lookups = 0},
        {.name = "a 500 is Gitea's own answer: one lookup for what it left",
         .sent = proxy(500),
         .answers = {MIRRORED},
         .kind = Kind::server_error,
         .settled = std::nullopt,
         .lookups = 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row, so that its counts, clock and stop start afresh.
        ScriptedServer server(c.answers, c.stop_in_pause);
        const core::Outcome settled = core::settle_outcome(
            c.sent, {.settle = c.settle}, server.lookups(), LEFTOVERS, server.stop_token());
        EXPECT_EQ(settled.judgement.kind, c.kind);
        EXPECT_EQ(settled.judgement.settled, c.settled);
        EXPECT_EQ(server.asked(), c.lookups);
        // The reply's status stays, whatever the lookups found.
        EXPECT_EQ(settled.judgement.status, c.sent.judgement.status);
        EXPECT_EQ(settled.url, URL);
    }
}

TEST(SettleOutcome, asks_with_growing_pauses_that_end_when_the_wait_does) {
    // The one answer repeats for good, so only the end of the wait can end the settling.
    ScriptedServer server({CANNOT_TELL}, std::nullopt);
    const core::Outcome sent = no_reply();
    const core::Outcome settled =
        core::settle_outcome(sent, {.settle = 2s, .first_pause = 500ms, .longest_pause = 15s},
                             server.lookups(), LEFTOVERS, server.stop_token());
    // 500 ms, then 1 s, then the 500 ms left of the 2 s: a lookup after each, none after that.
    EXPECT_EQ(server.pauses(), (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 500ms}));
    // One lookup at once and one after each of the three pauses. The last pause is cut from 2 s to
    // the 500 ms left, so the wait is used in full but not exceeded.
    EXPECT_EQ(server.asked(), 4U);
    EXPECT_EQ(settled.judgement.kind, Kind::unknown);
    // Lookups that told nothing leave no trace in the record.
    EXPECT_EQ(settled.record, sent.record);
}

// The empty repository a migration of `source` left, made `age` before the server answered.
core::HeldLookup shell(const std::string& source, std::chrono::seconds age) {
    // A fixed date will do: the age is the gap between created_at and server_time, both set here,
    // and the machine's own clock plays no part.
    const std::chrono::sys_seconds made{std::chrono::sys_days{std::chrono::year{2026} / 7 / 8}};
    core::HeldLookup lookup = held(true, source, "");
    // This flag sets a leftover apart from a mirror with content; the finished mirror in the table
    // below lacks it and is not removed.
    lookup.repository.empty = true;
    lookup.repository.created_at = made;
    lookup.server_time = made + age;
    return lookup;
}

// This 422 speaks of a migration that had begun, so a repository may have been left behind and a
// lookup is due.
core::Outcome failed_clone() {
    return core::judge_reply(URL, "r", {422, R"({"message":"Migration failed: not found."})"});
}

// Removing is allowed only if the repository is an empty mirror of the same source and new enough
// to come from this request. The rows break one condition at a time, and each must then end with
// no removal and the request's own kind.
TEST(SettleOutcome, removes_only_the_empty_repository_its_own_failed_request_left) {
    // The reason is free text from the reply; the check after the loop expects it word for word in
    // the record.
    const core::Removal refused{.answer = core::Removal::Answer::refused,
                                .status_code = 403,
                                .reason = "user should be the owner of the repo"};
    const core::Removal done{.answer = core::Removal::Answer::removed, .status_code = 204};
    struct Case {
        std::string name;
        core::Outcome sent;
        core::HeldLookup found;
        bool keep = false;
        core::Removal removal;
        // The stop comes before the settling starts. The one lookup is still made, so the leftover
        // is reported although it is not removed.
        bool stopped = false;
        // Kind::leftover means that the empty repository is still there. Once it is removed, the
        // kind goes back to that of the failure, refused or server_error.
        Kind kind;
        // What was done about the leftover, as the report says; empty for nothing.
        std::string leftover;
        // Removals asked for, whether or not they worked: 1 for the row Gitea refuses, 0 for the
        // kept one.
        std::size_t removals;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"a failed clone's shell, made since the request", failed_clone(), shell(URL, 3s), false, done, false, Kind::refused, "removed", 1},
        {"a 500 after the clone", proxy(500), shell(URL, 0s), false, done, false, Kind::server_error, "removed", 1},
        {"kept with --keep-leftovers", failed_clone(), shell(URL, 3s), true, done, false, Kind::leftover, "kept", 0},
        {"Gitea refuses the removal", failed_clone(), shell(URL, 3s), false, refused, false, Kind::leftover, "not_removed", 1},
        {"after the stop nothing is removed", failed_clone(), shell(URL, 3s), false, done, true, Kind::leftover, "not_removed", 0},
        {"a shell older than the request is not its own", failed_clone(), shell(URL, 1h), false, done, false, Kind::refused, "", 0},
        {"another source's shell", failed_clone(), shell("https://example.com/a/r", 3s), false, done, false, Kind::refused, "", 0},
        {"a finished mirror", failed_clone(), MIRRORED, false, done, false, Kind::refused, "", 0},
        {"a repository that is not a mirror", failed_clone(), held(false, URL, ""), false, done, false, Kind::refused, "", 0},
        {"the lookup cannot tell", failed_clone(), CANNOT_TELL, false, done, false, Kind::refused, "", 0},
        {"nothing left", failed_clone(), NOT_HELD, false, done, false, Kind::refused, "", 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({c.found}, std::nullopt, c.removal);
        if (c.stopped) {
            server.stop();
        }
        // With no time to wait, the lookup for a leftover is still made; --wait limits only the
        // settling of requests without a usable reply.
        const core::Outcome settled =
            core::settle_outcome(c.sent, {.settle = 0ms}, server.lookups(),
                                 {.keep = c.keep, .age = 6h}, server.stop_token());
        EXPECT_EQ(settled.judgement.kind, c.kind);
        // leftover is unset when nothing was found to care for, which the table writes as an empty
        // string.
        EXPECT_EQ(settled.leftover ? core::leftover_action_name(settled.leftover->action) : "",
                  c.leftover);
        EXPECT_EQ(server.removals(), c.removals);
        EXPECT_EQ(server.asked(), 1U);
        // The failure stays the entry's: its status and reason, and its record first.
        EXPECT_EQ(settled.judgement.status, c.sent.judgement.status);
        EXPECT_EQ(settled.judgement.reason, c.sent.judgement.reason);
        EXPECT_TRUE(core::record_text(settled).starts_with(c.sent.record));
    }
    // Run outside the table to check the full wording once, with the removal's status and reason
    // added to the record of the failure.
    ScriptedServer server({shell(URL, 3s)}, std::nullopt, refused);
    const core::Outcome not_removed = core::settle_outcome(
        failed_clone(), {.settle = 0ms}, server.lookups(), LEFTOVERS, server.stop_token());
    EXPECT_EQ(core::record_text(not_removed),
              failed_clone().record + "; the empty repository it left was not removed (status 403: "
                                      "user should be the owner of the repo)");
    // The removal's status has its own field, apart from the 422 that judgement.status keeps for
    // the request.
    EXPECT_EQ(not_removed.leftover->status, 403);

    // A refusal of one repository that comes before Gitea makes the row asks nothing.
    ScriptedServer asked_nothing({shell(URL, 3s)}, std::nullopt);
    // Also a 422, with a shell ready to be found, so the message is what makes the difference from
    // failed_clone(). A lookup here could only find a repository that this request did not make.
    const core::Outcome disallowed = core::judge_reply(
        URL, "r", {422, R"({"message":"You can not import from disallowed hosts."})"});
    EXPECT_EQ(core::settle_outcome(disallowed, {.settle = 0ms}, asked_nothing.lookups(), LEFTOVERS,
                                   asked_nothing.stop_token())
                  .judgement.kind,
              Kind::refused);
    EXPECT_EQ(asked_nothing.asked(), 0U);
}

TEST(CareForLeftover, replaces_a_dead_leftover_once_unless_it_is_kept_refused_or_stopped) {
    // 48 h is past the limit of 6 h, so the empty repository counts as dead rather than as a
    // migration still under way. No request is sent yet: the lookup's result is passed in
    // directly.
    const core::Outcome found = core::settle_conflict(conflict(), shell(URL, 48h), 6h);
    // ASSERT rather than EXPECT: every row below starts from found and would mean nothing if it
    // were not a leftover.
    ASSERT_EQ(found.judgement.kind, Kind::leftover);
    // What the migration sent again is answered.
    const auto created = [] {
        return core::judge_reply(URL, "r", {201, R"({"full_name":"org/r"})"});
    };
    struct Case {
        std::string name;
        bool keep;
        core::Removal removal;
        // Here a stop leaves the outcome without any action, unlike in settle_outcome, where the
        // same stop is reported as "not_removed".
        bool stopped;
        Kind kind;
        std::string leftover;
        std::size_t removals;
        // Sending again must follow a removal that cleared the name. "absent" counts as cleared,
        // since a 404 means that nothing is in the way; refused and failed do not, as the request
        // would meet the same 409.
        std::size_t resent;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"removed and sent again", false, {.answer = core::Removal::Answer::removed, .status_code = 204}, false, Kind::created, "replaced", 1, 1},
        {"gone already: sent again", false, {.answer = core::Removal::Answer::absent, .status_code = 404}, false, Kind::created, "replaced", 1, 1},
        {"kept", true, {.answer = core::Removal::Answer::removed, .status_code = 204}, false, Kind::leftover, "kept", 0, 0},
        {"Gitea refuses", false, {.answer = core::Removal::Answer::refused, .status_code = 403}, false, Kind::leftover, "not_removed", 1, 0},
        {"no answer", false, {.answer = core::Removal::Answer::failed, .reason = "timed out"}, false, Kind::leftover, "not_removed", 1, 0},
        {"after the stop", false, {.answer = core::Removal::Answer::removed, .status_code = 204}, true, Kind::leftover, "", 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t removals = 0;
        std::size_t resent = 0;
        std::stop_source stop;
        if (c.stopped) {
            stop.request_stop();
        }
        // The two callbacks stand for the requests and only count and answer, so a row can tell a
        // removal that was never tried from one that failed.
        const core::Outcome cared = core::care_for_leftover(
            found, {.keep = c.keep, .age = 6h},
            [&] {
                ++removals;
                return c.removal;
            },
            [&] {
                ++resent;
                return created();
            },
            stop.get_token());
        // After a resend the kind is that of the new reply, so a replaced leftover ends as
        // created, not as the conflict it began with.
        EXPECT_EQ(cared.judgement.kind, c.kind);
        EXPECT_EQ(cared.leftover ? core::leftover_action_name(cared.leftover->action) : "",
                  c.leftover);
        EXPECT_EQ(removals, c.removals);
        EXPECT_EQ(resent, c.resent);
    }
}

} // namespace

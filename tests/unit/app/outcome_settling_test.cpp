// SPDX-License-Identifier: MIT
#include "core/app/outcome_settling.hpp"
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

const core::HeldLookup NOT_HELD{.answer = Answer::not_held};
const core::HeldLookup CANNOT_TELL{.answer = Answer::cannot_tell};

core::HeldLookup held(bool mirror, const std::string& original_url, const std::string& interval) {
    return {.answer = Answer::held,
            .repository = {.mirror = mirror,
                           .original_url = original_url,
                           .mirror_interval = interval,
                           .full_name = "org/r"}};
}

const core::HeldLookup MIRRORED = held(true, URL + ".git", "347h0m0s");
const core::HeldLookup MIGRATING = held(true, URL, "");
const core::HeldLookup ANOTHER_SOURCE = held(true, "https://example.com/a/r", "8h0m0s");

core::Outcome conflict() {
    return core::judge_reply(URL, "r", {409, R"({"message":"exists"})"});
}

core::Outcome no_reply() {
    return core::judge_transport_error(URL, "r", {true, "Operation timed out"});
}

core::Outcome proxy(long status) {
    return core::judge_reply(URL, "r", {status, "<html>gateway</html>"});
}

// Gitea and the clock as a test scripts them: each lookup takes the next answer (the last one
// repeats), each pause moves the clock on at once, and the stop may come during a given pause.
class ScriptedServer {
public:
    ScriptedServer(std::vector<core::HeldLookup> answers, std::optional<std::size_t> stop_in_pause)
        : answers_(std::move(answers)), stop_in_pause_(stop_in_pause) {}

    [[nodiscard]] core::SettlingLookups lookups() {
        return {.look_up =
                    [this] {
                        const std::size_t at = std::min(asked_++, answers_.size() - 1);
                        return answers_.at(at);
                    },
                .now = [this] { return now_; },
                .pause =
                    [this](std::chrono::milliseconds pause) {
                        pauses_.push_back(pause);
                        now_ += pause;
                        if (stop_in_pause_ && pauses_.size() == *stop_in_pause_ + 1) {
                            stop_.request_stop();
                        }
                        return !stop_.stop_requested();
                    }};
    }

    [[nodiscard]] std::stop_token stop_token() const { return stop_.get_token(); }
    [[nodiscard]] std::size_t asked() const { return asked_; }
    [[nodiscard]] const std::vector<std::chrono::milliseconds>& pauses() const { return pauses_; }

private:
    std::vector<core::HeldLookup> answers_;
    std::optional<std::size_t> stop_in_pause_;
    std::size_t asked_ = 0;
    core::SettlingLookups::Clock::time_point now_{};
    std::vector<std::chrono::milliseconds> pauses_;
    std::stop_source stop_;
};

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
        std::optional<Settling> settled;
        std::size_t lookups;
    };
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
        {.name = "a 500 is Gitea's own answer",
         .sent = proxy(500),
         .answers = {MIRRORED},
         .kind = Kind::server_error,
         .settled = std::nullopt,
         .lookups = 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.answers, c.stop_in_pause);
        const core::Outcome settled = core::settle_outcome(c.sent, {.settle = c.settle},
                                                           server.lookups(), server.stop_token());
        EXPECT_EQ(settled.judgement.kind, c.kind);
        EXPECT_EQ(settled.judgement.settled, c.settled);
        EXPECT_EQ(server.asked(), c.lookups);
        // The reply's status stays, whatever the lookups found.
        EXPECT_EQ(settled.judgement.status, c.sent.judgement.status);
        EXPECT_EQ(settled.url, URL);
    }
}

TEST(SettleOutcome, asks_with_growing_pauses_that_end_when_the_wait_does) {
    ScriptedServer server({CANNOT_TELL}, std::nullopt);
    const core::Outcome sent = no_reply();
    const core::Outcome settled =
        core::settle_outcome(sent, {.settle = 2s, .first_pause = 500ms, .longest_pause = 15s},
                             server.lookups(), server.stop_token());
    // 500 ms, then 1 s, then the 500 ms left of the 2 s: a lookup after each, none after that.
    EXPECT_EQ(server.pauses(), (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 500ms}));
    EXPECT_EQ(server.asked(), 4U);
    EXPECT_EQ(settled.judgement.kind, Kind::unknown);
    EXPECT_EQ(settled.record, sent.record);
}

} // namespace

// SPDX-License-Identifier: MIT
#include "core/net/reply_silence.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using core::ReplySilence;

// Feeds request ends at chosen seconds into a new ReplySilence, through replied or unanswered, and
// then asks silent_for whether a window of silence has passed. The question carries no current
// time, so a case is settled by the ends it lists: a single unanswered end at 0 is not yet
// silence.
TEST(ReplySilence, is_silent_once_requests_went_on_ending_without_a_reply_for_the_window) {
    // Requests ending at the given seconds, with a reply or without.
    struct End {
        int second;
        bool replied;
    };
    struct Case {
        std::string name;
        std::vector<End> ends;
        std::chrono::milliseconds window;
        bool silent;
    };
    // The window counts as reached when it is met exactly: ends at 0 and 30 give 30 s and silence,
    // ends at 0 and 29 do not. A reply restarts the count, so the end at 45 lies 25 s after the
    // reply at 20, not 45 s after the first end.
    const std::vector<Case> cases = {
        {"nothing ended yet", {}, 30s, false},
        {"every end unanswered for the window", {{0, false}, {10, false}, {30, false}}, 30s, true},
        {"unanswered, but not yet for the window",
         {{0, false}, {10, false}, {29, false}},
         30s,
         false},
        {"one cut and nothing after it", {{0, false}}, 30s, false},
        {"a reply since ends the silence", {{0, false}, {20, true}, {45, false}}, 30s, false},
        {"silent again a window after the reply",
         {{0, false}, {20, true}, {25, false}, {55, false}},
         30s,
         true},
        {"only replies", {{0, true}, {40, true}}, 30s, false},
        {"a zero window never", {{0, false}, {1, false}}, 0s, false},
    };
    const ReplySilence::Clock::time_point start{};
    for (const Case& c : cases) {
        ReplySilence sut;
        for (const End& end : c.ends) {
            const auto at = start + std::chrono::seconds(end.second);
            if (end.replied) {
                sut.replied(at);
            } else {
                sut.unanswered(at);
            }
        }
        EXPECT_EQ(sut.silent_for(c.window), c.silent) << c.name;
    }
}

} // namespace

// SPDX-License-Identifier: MIT
// The logger (its layout, and why a record was lost) and the progress monitor, core/utils.
#include "core/run/worker_pool.hpp"
#include "core/utils.hpp"
#include "log_capture.hpp"
#include "tests/support/log_records.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/logger.h>

namespace {

// Tests the logger and the progress monitor of core/utils. The layout tests log through
// logged_text() into a temporary file and check the text read back; the loss test asks
// log_written() for the error after logging to a file that may refuse the data. The monitor tests
// run threads_ready_statistic() against a Crew, a real worker pool whose entries end when the test
// says so, and read its lines from a CapturedLog. The last test changes an environment variable of
// the whole process, so it must not overlap with code that reads it.
std::string logged_text(const std::function<void(spdlog::logger&)>& write, bool colours = true) {
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::tmpfile(), &std::fclose);
    auto sut = core::make_logger(file.get(), colours);
    write(*sut);
    // Records are written on the logger's own thread; flush() waits for them.
    sut->flush();
    std::rewind(file.get());
    std::string text;
    std::array<char, 4096> buffer{};
    while (const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file.get())) {
        text.append(buffer.data(), count);
    }
    return text;
}

// A moment of local time.
std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute,
                                                 int second) {
    std::tm moment{};
    moment.tm_year = year - 1900;
    moment.tm_mon = month - 1;
    moment.tm_mday = day;
    moment.tm_hour = hour;
    moment.tm_min = minute;
    moment.tm_sec = second;
    moment.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&moment));
}

TEST(LogLayout, writes_time_level_and_message_in_their_colours_even_into_a_file) {
    const std::string text = logged_text([](spdlog::logger& log) {
        log.info("Ready: 100%");
        log.error("Cant create {} project"); // braces are text, not a format
    });
    const testsupport::ParsedLog log = testsupport::parse_log(text);
    EXPECT_EQ(log.rest, "") << "unexpected output: " << text;
    EXPECT_EQ(log.records, (std::vector<testsupport::LogRecord>{
                               {"INFO", "Ready: 100%"}, {"ERROR", "Cant create {} project"}}));
}

TEST(LogLayout, keeps_the_message_colour_across_the_lines_of_one_message) {
    const std::string text = logged_text(
        [](spdlog::logger& log) { log.error("Connection not established. \nrefused"); });
    const testsupport::ParsedLog log = testsupport::parse_log(text);
    EXPECT_EQ(log.rest, "") << text;
    EXPECT_EQ(log.records, (std::vector<testsupport::LogRecord>{
                               {"ERROR", "Connection not established. \nrefused"}}));
}

TEST(LogLayout, writes_day_month_year_and_a_24_hour_clock_padded_with_zeros) {
    struct Moment {
        int year, month, day, hour, minute, second;
        std::string shown;
    };
    // Local time. The second moment tells the day from the month and a 24-hour clock from a
    // 12-hour one.
    const std::vector<Moment> moments = {
        {2026, 1, 2, 3, 4, 5, "02.01.2026 03:04:05"},
        {2025, 12, 31, 23, 59, 58, "31.12.2025 23:59:58"},
    };
    for (const Moment& m : moments) {
        const auto when = local_time(m.year, m.month, m.day, m.hour, m.minute, m.second);
        const std::string text = logged_text([&](spdlog::logger& log) {
            log.log(when, spdlog::source_loc{}, spdlog::level::info, "x");
        });
        // The colour sequence takes 5 bytes and the date and time 19, so 24 cover both and the
        // rest of the line is left out.
        EXPECT_EQ(text.substr(0, 24), "\x1b[36m" + m.shown);
    }
}

TEST(LogLayout, writes_the_records_without_any_escape_sequence_when_colours_are_off) {
    struct Case {
        spdlog::level::level_enum level;
        std::string message;
        std::string written;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {spdlog::level::info, "Ready: 100%", "02.01.2026 03:04:05 | INFO | Ready: 100%\n"},
        {spdlog::level::err, "Cant create {} project", "02.01.2026 03:04:05 | ERROR | Cant create {} project\n"},
        {spdlog::level::err, "Connection not established. \nrefused", "02.01.2026 03:04:05 | ERROR | Connection not established. \nrefused\n"},
    };
    // clang-format on
    const auto when = local_time(2026, 1, 2, 3, 4, 5);
    for (const Case& c : cases) {
        const std::string text = logged_text(
            [&](spdlog::logger& log) { log.log(when, spdlog::source_loc{}, c.level, c.message); },
            false);
        EXPECT_EQ(text, c.written) << c.message;
    }
}

// The logger remembers why a record could not be written, so the run can say its log was lost.
using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// The errno of a log that lost a record, 0 for one that lost none.
int error_of(const core::Result<void, std::error_code>& written) {
    return written ? 0 : written.error().value();
}

// On Linux /dev/full opens normally but fails each write with ENOSPC, so the loss shows up when
// records are written, not when the logger is made.
TEST(LogLoss, remembers_why_a_record_could_not_be_written) {
    struct Case {
        std::string target;
        std::function<File()> open;
        int error;
    };
    const std::vector<Case> cases = {
        {"a file", [] { return File(std::tmpfile(), &std::fclose); }, 0},
        {"a full disk", [] { return File(std::fopen("/dev/full", "w"), &std::fclose); }, ENOSPC},
    };
    for (const Case& c : cases) {
        const File file = c.open();
        ASSERT_NE(file, nullptr) << c.target;
        const auto sut = core::make_logger(file.get(), true);
        EXPECT_EQ(error_of(core::log_written(*sut)), 0) << c.target << ", before any record";
        sut->info("Repository ferolan/project has been created");
        sut->error("Cant create other project");
        // No flush() is called first: the check counts on log_written() to take account of the
        // records just logged, though they are written on another thread.
        EXPECT_EQ(error_of(core::log_written(*sut)), c.error) << c.target;
    }
}

using Records = std::vector<testsupport::LogRecord>;

// A pool whose entries each wait for a go-ahead, so a test decides in which round each one
// finishes. All entries run at once, one thread each.
class Crew {
public:
    // `size` is both the entry count and the job limit, so no entry has to wait for another's
    // thread. Each job blocks on the gate of its own index; the gates must exist before the pool
    // starts, which the order of the members ensures.
    explicit Crew(std::size_t size)
        : gates_(make_gates(size)),
          pool_(size, size, [this](std::size_t i) { gates_[i]->acquire(); }) {}
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;
    // Opens the gates that are still shut, for example when a failed ASSERT leaves a test early.
    // An entry left waiting would keep its thread from ending, and joining the pool after this
    // body would hang.
    ~Crew() {
        while (released_ < gates_.size()) {
            gates_[released_++]->release();
        }
    }

    // Lets `count` more entries finish and waits until they have.
    void finish(std::size_t count) {
        // Gates open in index order and just once, as `released_` never goes back; a `count`
        // beyond the gates left opens what is left.
        for (; count > 0 && released_ < gates_.size(); --count) {
            gates_[released_++]->release();
        }
        // Once the last gate is open, finished() may reach the total before done() turns true, so
        // both are checked. With 3 of 5 released the wait ends at 3 finished; with 5 of 5 it also
        // needs done().
        while (pool_.finished() < released_ || (released_ == gates_.size() && !pool_.done())) {
            std::this_thread::yield();
        }
    }

    const core::WorkerPool& pool() const { return pool_; }

private:
    // A std::binary_semaphore can be neither copied nor moved, so the vector holds pointers to
    // them. Each starts at 0, that is, shut.
    static std::vector<std::unique_ptr<std::binary_semaphore>> make_gates(std::size_t size) {
        std::vector<std::unique_ptr<std::binary_semaphore>> gates;
        for (std::size_t i = 0; i < size; ++i) {
            gates.push_back(std::make_unique<std::binary_semaphore>(0));
        }
        return gates;
    }

    std::vector<std::unique_ptr<std::binary_semaphore>> gates_;
    // Both the number of gates opened and the index of the next one. It is not atomic, so just one
    // thread at a time may call finish().
    std::size_t released_ = 0;
    // Last, so that its threads are joined before the gates go.
    core::WorkerPool pool_;
};

struct Pattern {
    const char* description;
    std::size_t workers;
    std::size_t finished_before_start;
    std::vector<std::size_t> finishing_per_round; // finish while round i sleeps
    Records expected;
};

TEST(ProgressMonitor, reports_the_snapshot_taken_before_each_sleep) {
    // clang-format off
    const std::vector<Pattern> patterns = {
        {"one worker", 1, 0, {1}, {{"INFO", "Ready: 100%"}}},
        {"one worker, slow", 1, 0, {0, 0, 1}, {{"INFO", "Ready: 100%"}}},
        {"all finished before the first round", 5, 5, {}, {{"INFO", "Ready: 100%"}}},
        {"all finish at once", 5, 0, {5}, {{"INFO", "Ready: 100%"}}},
        {"none finished in early rounds", 4, 0, {0, 0, 2, 2}, {{"INFO", "Ready: 50%"}, {"INFO", "Ready: 100%"}}},
        {"unchanged share is repeated", 4, 0, {1, 0, 2, 1}, {{"INFO", "Ready: 25%"}, {"INFO", "Ready: 25%"}, {"INFO", "Ready: 75%"}, {"INFO", "Ready: 100%"}}},
        {"one slow among many", 10, 0, {9, 0, 1}, {{"INFO", "Ready: 90%"}, {"INFO", "Ready: 90%"}, {"INFO", "Ready: 100%"}}},
        {"29 of 50", 50, 29, {21}, {{"INFO", "Ready: 57%"}, {"INFO", "Ready: 100%"}}},
        {"29 of 100", 100, 29, {71}, {{"INFO", "Ready: 28%"}, {"INFO", "Ready: 100%"}}},
        {"thirds truncate", 3, 1, {1, 1}, {{"INFO", "Ready: 33%"}, {"INFO", "Ready: 66%"}, {"INFO", "Ready: 100%"}}},
    };
    // clang-format on
    for (const Pattern& pattern : patterns) {
        SCOPED_TRACE(pattern.description);
        Crew crew(pattern.workers);
        crew.finish(pattern.finished_before_start);
        std::size_t round = 0;
        testing_log::CapturedLog log;
        // The callback takes the place of the sleep, so entries finish exactly between two
        // snapshots and the test needs no real waiting.
        core::threads_ready_statistic(crew.pool(), [&] {
            // The monitor sleeps once more after the planned rounds, the closing one, and nothing
            // is left to finish then.
            if (round < pattern.finishing_per_round.size()) {
                crew.finish(pattern.finishing_per_round[round]);
            }
            ++round;
        });
        EXPECT_EQ(log.records(), pattern.expected);
    }
}

TEST(ProgressMonitor, sleeps_a_whole_round_before_the_closing_line) {
    Crew crew(3);
    crew.finish(3);
    int pauses = 0;
    testing_log::CapturedLog log;
    core::threads_ready_statistic(crew.pool(), [&] { ++pauses; });
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(log.records(), (Records{{"INFO", "Ready: 100%"}}));
}

TEST(ProgressMonitor, a_stop_ends_the_closing_round_as_soon_as_the_pool_is_done) {
    struct Case {
        const char* description;
        // Entries still running when the monitor starts; released on another thread.
        std::size_t running;
        // Left empty where the lines depend on timing: with 1 of 2 entries still running, a 50%
        // line may or may not come before the last.
        Records expected;
    };
    const std::vector<Case> cases = {
        {"done before", 0, {{"INFO", "Ready: 100%"}}},
        {"done during the round", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        Crew crew(2);
        crew.finish(2 - c.running);
        std::stop_source stop;
        stop.request_stop();
        testing_log::CapturedLog log;
        const auto start = std::chrono::steady_clock::now();
        // The monitor occupies this thread until the pool is done, so the last entry has to be let
        // go from another one.
        std::jthread finisher([&] { crew.finish(c.running); });
        core::threads_ready_statistic(crew.pool(), stop.get_token());
        // Far less than the round the run would otherwise wait out; only its length matters.
        EXPECT_LT(std::chrono::steady_clock::now() - start, core::PROGRESS_ROUND);
        finisher.join();
        const Records records = log.records();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back(), (testsupport::LogRecord{"INFO", "Ready: 100%"}));
        if (!c.expected.empty()) {
            EXPECT_EQ(records, c.expected);
        }
    }
}

// A value counts when it is all digits and lies between 1 and 3600000, one hour; leading zeros do
// no harm, so 007 gives 7 ms. Zero, a sign, a space, a unit, 3600001 and a number too large for 64
// bits fall back to 5 s.
TEST(ProgressMonitor, a_round_is_5_s_unless_the_environment_names_its_milliseconds) {
    using namespace std::chrono_literals;
    using std::chrono::milliseconds;
    struct Case {
        std::optional<std::string> value;
        milliseconds round;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {std::nullopt,           5s},
        {"",                     5s},
        {"50",                   50ms},
        {"1",                    1ms},
        {"007",                  7ms},
        {"3600000",              1h},
        {"3600001",              5s},
        {"99999999999999999999", 5s},
        {"0",                    5s},
        {"-50",                  5s},
        {" 50",                  5s},
        {"50ms",                 5s},
    };
    // clang-format on
    constexpr const char* VARIABLE = "FEROLAN_PROGRESS_ROUND_MS";
    for (const Case& c : cases) {
        if (c.value) {
            ASSERT_EQ(::setenv(VARIABLE, c.value->c_str(), 1), 0);
        } else {
            ASSERT_EQ(::unsetenv(VARIABLE), 0);
        }
        EXPECT_EQ(core::progress_round(), c.round) << c.value.value_or("(unset)");
    }
    // The variable belongs to the whole process, so it is cleared for the tests that run after
    // this one.
    ASSERT_EQ(::unsetenv(VARIABLE), 0);
}

} // namespace

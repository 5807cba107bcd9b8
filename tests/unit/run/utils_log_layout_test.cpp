// SPDX-License-Identifier: MIT
#include "core/utils.hpp"
#include "tests/support/log_records.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/logger.h>

namespace {

// Tests the layout of the log lines written by a logger from core::make_logger(). Each test hands
// logged_text() a callback that logs some records; it runs the callback on a logger over a
// temporary file and returns the file's text. Two tests split that text with parse_log() into
// records and a rest that must be empty. The others compare it directly with the expected text,
// and so pass a fixed time from local_time() along with the record.
std::string logged_text(const std::function<void(spdlog::logger&)>& write, bool colours = true) {
    // Declared before the logger that writes to it, so the file is closed only after this function
    // has let go of the logger.
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::tmpfile(), &std::fclose);
    auto sut = core::make_logger(file.get(), colours);
    write(*sut);
    // Records are written on the logger's own thread; flush() waits for them.
    sut->flush();
    std::rewind(file.get());
    std::string text;
    std::array<char, 4096> buffer{};
    // fread() returns 0 at the end of the file, which ends the loop; a short last block is
    // appended with its own count.
    while (const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file.get())) {
        text.append(buffer.data(), count);
    }
    return text;
}

// A moment of local time.
std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute,
                                                 int second) {
    std::tm moment{};
    // std::tm counts years from 1900 and months from 0, so 2026 and 1 become 126 and 0.
    moment.tm_year = year - 1900;
    moment.tm_mon = month - 1;
    moment.tm_mday = day;
    moment.tm_hour = hour;
    moment.tm_min = minute;
    moment.tm_sec = second;
    // -1 lets mktime() work out whether daylight saving time holds at that moment; 0 would claim
    // that it does not and could shift a summer time by an hour.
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
        // The first 24 bytes are the 5 of the colour sequence (ESC, [, 3, 6, m) and the 19 of the
        // date and time.
        EXPECT_EQ(text.substr(0, 24), "\x1b[36m" + m.shown);
    }
}

TEST(LogLayout, writes_the_records_without_any_escape_sequence_when_colours_are_off) {
    struct Case {
        spdlog::level::level_enum level;
        std::string message;
        std::string written;
    };
    const std::vector<Case> cases = {
        {spdlog::level::info, "Ready: 100%", "02.01.2026 03:04:05 | INFO | Ready: 100%\n"},
        {spdlog::level::err, "Cant create {} project",
         "02.01.2026 03:04:05 | ERROR | Cant create {} project\n"},
        {spdlog::level::err, "Connection not established. \nrefused",
         "02.01.2026 03:04:05 | ERROR | Connection not established. \nrefused\n"},
    };
    const auto when = local_time(2026, 1, 2, 3, 4, 5);
    for (const Case& c : cases) {
        const std::string text = logged_text(
            [&](spdlog::logger& log) { log.log(when, spdlog::source_loc{}, c.level, c.message); },
            false);
        EXPECT_EQ(text, c.written) << c.message;
    }
}

} // namespace

// SPDX-License-Identifier: MIT
#include "core/utils.hpp"

#include <cstdio>
#include <memory>
#include <regex>

#include <gtest/gtest.h>
#include <spdlog/logger.h>

namespace {

// Checks the very bytes the logger writes for a record: colour codes, time, level and message,
// joined by bars and closed by a line end. The helper gives a logger a temporary file, lets the
// caller write records, then rewinds and returns the whole content for the tests to match.
std::string logged_text(const std::function<void(spdlog::logger&)>& write) {
    // Declared before the logger, so it is closed after the logger is gone.
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::tmpfile(), &std::fclose);
    auto sut = core::make_logger(file.get());
    write(*sut);
    // Writes out what the stream still buffers and allows the change from writing to reading.
    std::rewind(file.get());
    std::string text;
    char buffer[4096];
    while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, file.get())) {
        text.append(buffer, count);
    }
    return text;
}

TEST(LogLayout, writes_time_level_and_message_in_their_colours_even_into_a_file) {
    const std::string text = logged_text([](spdlog::logger& log) {
        log.info("Ready: 100%");
        log.error("Cant create {} project"); // braces are text, not a format
    });
    // Group 1 is the level's colour codes, group 2 the level and group 3 the message.
    const std::regex line(
        "\x1b\\[36m[0-3][0-9]\\.[01][0-9]\\.[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\x1b\\[0m"
        " \\| (\x1b\\[[0-9;]*m)+(INFO|ERROR)\x1b\\[m \\| \x1b\\[35m([^\x1b]*)\x1b\\[0m\n");
    std::smatch match;
    std::string rest = text;
    std::vector<std::pair<std::string, std::string>> records;
    // A match must begin at the start of rest, so output between records is not skipped but left
    // for the check below.
    while (std::regex_search(rest, match, line, std::regex_constants::match_continuous)) {
        records.emplace_back(match[2], match[3]);
        // Comes after the groups are copied, since they point into the old rest.
        rest = match.suffix();
    }
    EXPECT_EQ(rest, "") << "unexpected output: " << text;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"INFO", "Ready: 100%"}, {"ERROR", "Cant create {} project"}};
    EXPECT_EQ(records, expected);
}

TEST(LogLayout, keeps_the_message_colour_across_the_lines_of_one_message) {
    const std::string text = logged_text(
        [](spdlog::logger& log) { log.error("Connection not established. \nrefused"); });
    EXPECT_NE(text.find("\x1b[35mConnection not established. \nrefused\x1b[0m\n"),
              std::string::npos)
        << text;
}

TEST(LogLayout, pads_date_and_time_fields_with_zeros) {
    // 2026-01-02 03:04:05 local time.
    std::tm moment{};
    // Years count from 1900 and months from 0.
    moment.tm_year = 126;
    moment.tm_mon = 0;
    moment.tm_mday = 2;
    moment.tm_hour = 3;
    moment.tm_min = 4;
    moment.tm_sec = 5;
    // Lets mktime work out whether daylight saving time applies on that day.
    moment.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&moment));
    const std::string text = logged_text([&](spdlog::logger& log) {
        log.log(when, spdlog::source_loc{}, spdlog::level::info, "x");
    });
    // 5 characters of colour code, 10 of date, a space and 8 of time make 24.
    EXPECT_EQ(text.substr(0, 24), "\x1b[36m02.01.2026 03:04:05");
}

} // namespace

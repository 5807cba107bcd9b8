// SPDX-License-Identifier: MIT
#include "tests/support/log_records.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

namespace testsupport {
namespace {

constexpr std::string_view TIME_START = "\x1b[36m";
constexpr std::string_view TIME_END = "\x1b[0m | ";
constexpr std::string_view INFO_LEVEL = "\x1b[32mINFO\x1b[m | \x1b[35m";
constexpr std::string_view ERROR_LEVEL = "\x1b[31mERROR\x1b[m | \x1b[35m";
constexpr std::string_view MESSAGE_END = "\x1b[0m\n";
// "dd.mm.YYYY HH:MM:SS": 0 marks a digit.
constexpr std::string_view TIME_SHAPE = "00.00.0000 00:00:00";
// Failure messages quote at most this much of an output; some outputs are megabytes long.
constexpr std::size_t QUOTE_LIMIT = 4096;

bool is_time(std::string_view text) {
    if (text.size() != TIME_SHAPE.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (TIME_SHAPE[i] == '0' ? !digit : text[i] != TIME_SHAPE[i]) {
            return false;
        }
    }
    return true;
}

// Consumes `prefix` from the front of `text` when it is there.
bool take(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) {
        return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

// The start of `out`, short enough for a failure message.
std::string excerpt(std::string_view out) {
    if (out.size() <= QUOTE_LIMIT) {
        return std::string(out);
    }
    return std::string(out.substr(0, QUOTE_LIMIT)) + "\n[… " +
           std::to_string(out.size() - QUOTE_LIMIT) + " more bytes]";
}

} // namespace

ParsedLog parse_log(std::string_view out) {
    ParsedLog log;
    std::string_view rest = out;
    while (!rest.empty()) {
        std::string_view record = rest;
        if (!take(record, TIME_START) || !is_time(record.substr(0, TIME_SHAPE.size()))) {
            break;
        }
        record.remove_prefix(TIME_SHAPE.size());
        if (!take(record, TIME_END)) {
            break;
        }
        std::string level;
        if (take(record, INFO_LEVEL)) {
            level = "INFO";
        } else if (take(record, ERROR_LEVEL)) {
            level = "ERROR";
        } else {
            break;
        }
        // The program escapes control characters in all text from the server, so the first
        // ESC of a message is the logger's own reset.
        const std::size_t end = record.find('\x1b');
        if (end == std::string_view::npos || !record.substr(end).starts_with(MESSAGE_END)) {
            break;
        }
        log.records.push_back({std::move(level), std::string(record.substr(0, end))});
        rest = record.substr(end + MESSAGE_END.size());
    }
    log.rest = std::string(rest);
    return log;
}

std::optional<int> ready_percentage(std::string_view message) {
    if (!take(message, "Ready: ") || !message.ends_with('%') || message.size() < 2) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : message.substr(0, message.size() - 1)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // Saturates: any number of digits is a progress line, and past 100 it is wrong anyway.
        value = std::min(value * 10 + (c - '0'), 1000);
    }
    return value;
}

std::vector<LogRecord> outcome_records(const RunResult& result) {
    ParsedLog log = parse_log(result.out);
    EXPECT_EQ(log.rest.substr(0, QUOTE_LIMIT), "")
        << "output breaks the record layout after " << log.records.size() << " records";
    EXPECT_FALSE(log.records.empty()) << result.describe();
    if (log.records.empty()) {
        return {};
    }
    EXPECT_EQ(log.records.back(), (LogRecord{"INFO", "Ready: 100%"})) << excerpt(result.out);

    std::vector<LogRecord> outcomes;
    int previous = 0;
    for (std::size_t i = 0; i + 1 < log.records.size(); ++i) {
        LogRecord& r = log.records[i];
        const std::optional<int> value = ready_percentage(r.message);
        if (!value) {
            outcomes.push_back(std::move(r));
            continue;
        }
        EXPECT_EQ(r.level, "INFO");
        EXPECT_GT(*value, 0) << r.message;
        EXPECT_LT(*value, 100) << "a \"Ready: 100%\" before the last line:\n"
                               << excerpt(result.out);
        EXPECT_GE(*value, previous) << "progress went back:\n" << excerpt(result.out);
        previous = *value;
    }
    return outcomes;
}

} // namespace testsupport

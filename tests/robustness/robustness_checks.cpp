// SPDX-License-Identifier: MIT
#include "tests/robustness/robustness_checks.hpp"

#include <algorithm>
#include <unistd.h>
#include <utility>

#include <gtest/gtest.h>

namespace robustness {
namespace {

constexpr std::string_view TIME_START = "\x1b[36m";
constexpr std::string_view TIME_END = "\x1b[0m | \x1b[";
constexpr std::string_view LEVEL_END = "\x1b[m | \x1b[35m";
constexpr std::string_view MESSAGE_END = "\x1b[0m\n";
// "dd.mm.YYYY HH:MM:SS"
constexpr std::size_t TIME_LENGTH = 19;

} // namespace

std::string ferolan() {
    return FEROLAN_BINARY;
}

testsupport::RunOptions run_options(const std::filesystem::path& cwd,
                                    std::chrono::milliseconds timeout) {
    testsupport::RunOptions options;
    options.cwd = cwd;
    options.env = {{"LC_ALL", "C.UTF-8"}, {"LANG", std::nullopt}, {"LANGUAGE", std::nullopt}};
    options.timeout = timeout;
    return options;
}

ParsedLog parse_log(std::string_view out) {
    ParsedLog log;
    std::size_t pos = 0;
    // Server text reaches the log with ESC shown as "\x1b", so the only ESC bytes are the
    // logger's own and the message ends at the first reset that closes a line.
    while (pos < out.size()) {
        const std::string_view rest = out.substr(pos);
        if (!rest.starts_with(TIME_START) ||
            rest.substr(TIME_START.size() + TIME_LENGTH, TIME_END.size()) != TIME_END) {
            break;
        }
        const std::size_t colour = TIME_START.size() + TIME_LENGTH + TIME_END.size();
        const std::size_t level_start = rest.find('m', colour);
        const std::size_t level_end = rest.find(LEVEL_END, colour);
        const std::size_t message_start = level_end + LEVEL_END.size();
        const std::size_t message_end =
            level_end == std::string_view::npos ? level_end : rest.find(MESSAGE_END, message_start);
        if (level_start == std::string_view::npos || message_end == std::string_view::npos) {
            break;
        }
        log.records.push_back(
            {std::string(rest.substr(level_start + 1, level_end - level_start - 1)),
             std::string(rest.substr(message_start, message_end - message_start))});
        pos += message_end + MESSAGE_END.size();
    }
    log.rest = std::string(out.substr(pos));
    return log;
}

std::vector<LogRecord> outcome_records(const testsupport::RunResult& result) {
    ParsedLog log = parse_log(result.out);
    EXPECT_EQ(log.rest.substr(0, 200), "") << "output that is not a log record";
    EXPECT_TRUE(!log.records.empty() && log.records.back().message == "Ready: 100%")
        << "the last record must close the run";
    std::vector<LogRecord> outcomes;
    std::size_t closing_lines = 0;
    for (LogRecord& record : log.records) {
        if (record.message == "Ready: 100%") {
            ++closing_lines;
        } else if (!record.message.starts_with("Ready: ")) {
            outcomes.push_back(std::move(record));
        }
    }
    EXPECT_EQ(closing_lines, 1U);
    return outcomes;
}

std::map<std::string, std::size_t> count_messages(const std::vector<LogRecord>& records) {
    std::map<std::string, std::size_t> counts;
    for (const LogRecord& record : records) {
        ++counts[record.level + " " + record.message];
    }
    return counts;
}

std::size_t peak_requests_in_flight(const std::vector<testsupport::RecordedRequest>& requests,
                                    std::chrono::milliseconds held) {
    // +1 at an arrival, -1 when its window closes; a window closing at the instant another
    // opens does not overlap it.
    std::vector<std::pair<std::chrono::steady_clock::time_point, int>> events;
    for (const auto& request : requests) {
        events.emplace_back(request.arrived.steady, 1);
        events.emplace_back(request.arrived.steady + held, -1);
    }
    std::sort(events.begin(), events.end());
    std::size_t current = 0;
    std::size_t peak = 0;
    for (const auto& [when, change] : events) {
        current = change > 0 ? current + 1 : current - 1;
        peak = std::max(peak, current);
    }
    return peak;
}

bool running_as_root() {
    return ::geteuid() == 0;
}

std::vector<std::string> as_nobody() {
    if (!running_as_root() || ::access("/usr/bin/setpriv", X_OK) != 0) {
        return {};
    }
    return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

} // namespace robustness

// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/process_runner.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// One record of the program's log, as it appeared on standard output.
struct LogRecord {
    // "INFO" or "ERROR", without its colour.
    std::string level;
    // The text between the message colour and its reset; may span lines.
    std::string message;

    friend bool operator==(const LogRecord&, const LogRecord&) = default;
};

// A standard output split along the log layout.
struct ParsedLog {
    // The records from the start of the output, in order.
    std::vector<LogRecord> records;
    // The output from the first byte that does not belong to a record; empty when every does.
    std::string rest;
};

// Splits `out` into records in one linear pass (outputs reach tens of megabytes), each matched
// byte for byte against ESC[36m dd.mm.YYYY HH:MM:SS ESC[0m | ESC[32m INFO (or ESC[31m ERROR)
// ESC[m | ESC[35m message ESC[0m LF. A message may span lines but holds no ESC.
[[nodiscard]] ParsedLog parse_log(std::string_view out);

// N of a "Ready: N%" progress message (saturating at 1000), else nothing.
[[nodiscard]] std::optional<int> ready_percentage(std::string_view message);

// Checks the whole output of a run that started workers: every byte belongs to a record,
// "Ready: N%" lines lie strictly between 0 and 100 and do not decrease, and "Ready: 100%"
// comes exactly once, last. Returns the other records, in log order.
[[nodiscard]] std::vector<LogRecord> outcome_records(const RunResult& result);

} // namespace testsupport

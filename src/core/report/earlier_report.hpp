// SPDX-License-Identifier: MIT
#pragma once

// EarlierReport, read_earlier_report and rewrite_with_latest_lines: a --report file read back,
// for a run that continues from it and for the compaction of a report that run appended to.

#include "core/outcome/outcome_kind.hpp"
#include "core/util/result.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace core {

// Whom the run's mirrors are for, as each report line says, so that a later run can tell a report
// that is not its own.
struct ReportedRun {
    // The Gitea server's address, without credentials or a trailing slash.
    std::string server;
    // Among whose repositories the names are (the owner, or the token's user); unknown when null.
    std::optional<std::string> owner;
};

// What a report says became of its entries, the latest line of each counting.
class EarlierReport {
public:
    struct Entry {
        OutcomeKind kind = OutcomeKind::not_started;
        // The line as it stands, only for an entry that ended done: the others are sent again,
        // and a long report must not be held twice over.
        std::string line{};
    };

    // The entry whose line has this `url` and `name`, as a report line writes them, taken out
    // of the report: a continuation plans each entry once, and need not hold its line twice.
    [[nodiscard]] std::optional<Entry> take(std::string_view url, std::string_view name);

    // Whom its latest line that says was written for; nothing when no line says (an older
    // ferolan wrote them).
    [[nodiscard]] const std::optional<ReportedRun>& run() const noexcept { return run_; }
    // Lines that do not say whom they were written for.
    [[nodiscard]] std::size_t lines_without_run() const noexcept { return lines_without_run_; }
    // The bytes of its whole lines: after them only a line cut off by a killed run, if any.
    [[nodiscard]] off_t whole_length() const noexcept { return whole_length_; }
    // Whether the last line was cut off before its line feed, and so left out.
    [[nodiscard]] bool last_line_cut() const noexcept { return last_line_cut_; }

private:
    friend Result<EarlierReport> read_earlier_report(const std::string& path);

    // Not an unordered_map: g++ 12 at -O2 takes a moved-from one's destruction for a free of a
    // stack object (-Wfree-nonheap-object), which stops the Release build.
    std::map<std::string, Entry, std::less<>> entries_;
    std::optional<ReportedRun> run_;
    std::size_t lines_without_run_ = 0;
    off_t whole_length_ = 0;
    bool last_line_cut_ = false;
};

// Reads the report at `path`. Fails, naming the file, the line and the reason, when it cannot be
// read or a line is not one a report holds; a line that names no entry (memory ran out while it
// was written) is passed over.
[[nodiscard]] Result<EarlierReport> read_earlier_report(const std::string& path);

// Rewrites the report at `path` with one line per entry, its latest, at the place of its first,
// and every line that names no entry as it is: written beside it with its mode, synced, and
// renamed over it.
[[nodiscard]] Result<void> rewrite_with_latest_lines(const std::string& path);

} // namespace core

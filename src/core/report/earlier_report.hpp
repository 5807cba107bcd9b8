// SPDX-License-Identifier: MIT
#pragma once

// EarlierReport, read_earlier_report and rewrite_with_latest_lines: a --report file read back,
// for a run that continues from it and for the compaction of a report that run appended to.

#include "core/outcome/outcome_kind.hpp"
#include "core/util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <tuple>

namespace core {

// Whom the run's mirrors are for, as each report line says, so that a later run can tell a report
// that is not its own.
struct ReportedRun {
    // The Gitea server's address, without credentials or a trailing slash.
    std::string server;
    // Among whose repositories the names are (the owner, or the token's user); unknown when null.
    std::optional<std::string> owner;

    friend bool operator==(const ReportedRun& a, const ReportedRun& b) {
        return std::tie(a.server, a.owner) == std::tie(b.server, b.owner);
    }
    friend bool operator<(const ReportedRun& a, const ReportedRun& b) {
        return std::tie(a.server, a.owner) < std::tie(b.server, b.owner);
    }
};

// The largest report read back, as for the list file: a continuation holds it in memory.
inline constexpr std::uintmax_t MAX_REPORT_BYTES = std::uintmax_t{1} << 30;

// Whether reading a report takes a shared lock on it, so that a run that writes it (which holds
// it exclusively) refuses the reading run at once. Not when this run holds it already: its
// own lock would refuse it.
enum class ReadLock : std::uint8_t { shared, held_by_this_run };

// What a report says became of its entries, the latest line of each counting.
class EarlierReport {
public:
    struct Entry {
        OutcomeKind kind = OutcomeKind::not_started;
        // The line, written anew from what it holds (control characters escaped), only for an
        // entry that ended done: the others are sent again, and a long report must not be held
        // twice over.
        std::string line{};
        // Whether the line says its mirror was made private: it stays so when sent again.
        bool private_mirror = false;
        // Whether the line names its server but not its owner (null): a run that knows its
        // owner cannot take it as done among that owner's repositories.
        bool owner_unknown = false;
        // Whether the line is a proxy's 502, 503 or 504 that no lookup settled (a stop ended it
        // first): Gitea may have gone on with the migration, so it may be there.
        bool proxy_answered = false;
    };

    // The entry whose line has this `url` and `name`, as a report line writes them, taken out
    // of the report: a continuation plans each entry once, and need not hold its line twice.
    [[nodiscard]] std::optional<Entry> take(std::string_view url, std::string_view name);

    // Whom its lines were written for, each once, as the lines that say name them; empty when
    // no line says (an older ferolan wrote them).
    [[nodiscard]] const std::set<ReportedRun>& runs() const noexcept { return runs_; }
    // Lines that do not say whom they were written for.
    [[nodiscard]] std::size_t lines_without_run() const noexcept { return lines_without_run_; }
    // The bytes of its whole lines: after them only a line cut off by a killed run, if any.
    [[nodiscard]] off_t whole_length() const noexcept { return whole_length_; }
    // Whether the last line was cut off before its line feed (it is not a whole report line),
    // and so left out.
    [[nodiscard]] bool last_line_cut() const noexcept { return last_line_cut_; }
    // Whether the last line is whole but has no line feed (as an editor may save it): it is
    // taken, and a run appending after it writes the line feed first.
    [[nodiscard]] bool lacks_final_line_feed() const noexcept { return lacks_final_line_feed_; }

private:
    friend Result<EarlierReport> read_earlier_report(const std::string& path, ReadLock lock);
    // Takes one line of the report, numbered `number`, whole (`terminated`) or the last.
    Result<void> take_line(std::string& text, std::size_t number, bool terminated);

    // Not an unordered_map: g++ 12 at -O2 takes a moved-from one's destruction for a free of a
    // stack object (-Wfree-nonheap-object), which stops the Release build.
    std::map<std::string, Entry, std::less<>> entries_;
    std::set<ReportedRun> runs_;
    std::size_t lines_without_run_ = 0;
    off_t whole_length_ = 0;
    bool last_line_cut_ = false;
    bool lacks_final_line_feed_ = false;
};

// Reads the report at `path`. Fails, naming the file, the line and the reason (outside text
// escaped), when it cannot be read, is not a regular file (a FIFO is never waited on), is larger
// than MAX_REPORT_BYTES, another run holds it (`lock`), or a line is not one a report holds; a
// line that names no entry (memory ran out while it was written) is passed over.
[[nodiscard]] Result<EarlierReport> read_earlier_report(const std::string& path,
                                                        ReadLock lock = ReadLock::shared);

// Rewrites the report at `path` with one line per entry, its latest, at the place of its first,
// and every line that names no entry as it is: written beside it with its mode, synced, and
// renamed over it. A file with more than one hard link is left as it is.
[[nodiscard]] Result<void> rewrite_with_latest_lines(const std::string& path);

} // namespace core

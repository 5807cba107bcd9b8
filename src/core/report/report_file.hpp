// SPDX-License-Identifier: MIT
#pragma once

// ReportFile: the --report file, one JSON line per entry written whole or not at all, tokens
// and URL passwords hidden.

#include "core/outcome/outcome.hpp"
#include "core/report/earlier_report.hpp"
#include "core/report/secret_hider.hpp"
#include "core/util/file_descriptor.hpp"
#include "core/util/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace core {

// The terms an entry was planned with, which a later run needs to send it alike.
struct ReportedTerms {
    bool private_mirror = false;
    bool github_token_sent = false;
    // "given", "found_public" or "found_private".
    std::string_view origin{};
    // Among whose repositories the entry's name is, when the run has several owners: its line
    // says it instead of the run's owner (ReportedRun).
    std::optional<std::string_view> owner{};
};

// The URL as a report line writes it: its password and every secret shown as "***".
[[nodiscard]] std::string reported_url(const SecretHider& secrets, std::string_view url);

// Each line is written whole or not at all, so that a run cut short leaves whole lines. Not
// thread-safe: the run's ledger writes from one thread of its own.
class ReportFile {
public:
    // Opens `path` for writing, creating it when it is missing but leaving what it holds until
    // truncate(): a run that ends before its first request keeps the previous report.
    // `secrets` (the tokens) are shown as "***" wherever they would appear, and so is the
    // password of a URL. Fails, naming the file and the reason, when it cannot be opened, or
    // when another run holds it (the lock lasts as long as this file).
    [[nodiscard]] static Result<ReportFile> open(std::string path,
                                                 const std::vector<std::string>& secrets);

    // Hides `secrets` from now on, instead of those given at opening: the file is opened before
    // discovery completes the mirror list, and with it the passwords of the run.
    void hide_secrets(SecretHider secrets) { secrets_ = std::move(secrets); }

    // From now on every line also says `run` and the entry's terms.
    void describe_run(ReportedRun run) { run_ = std::move(run); }

    // From now on every line ends with `sync` and `sync_message`, for a run with --sync.
    void add_sync_members() noexcept { sync_members_ = true; }

    // Empties the file (when it is a regular file); call just before the first request is
    // sent. Fails, naming the file and the reason, when it cannot be emptied.
    [[nodiscard]] Result<void> truncate();
    // Instead of truncate(), for a run that continues the report this file holds: keeps its
    // first `whole` bytes (its whole lines; a line cut off by a killed run goes) and writes
    // after them, leaving out the lines it carries over, which are there already; with
    // `line_feed_first`, the last of them lacked its line feed, which is written first. Fails,
    // naming the file and the reason.
    [[nodiscard]] Result<void> append_after(off_t whole, bool line_feed_first = false);
    // After the last line of a run that appended: the file rewritten with one line per entry,
    // the latest, at the place of the entry's first line, beside it and renamed over it so that
    // nothing is lost if this is cut short. Lines that name no entry are kept as they are.
    [[nodiscard]] Result<void> compact() const;
    [[nodiscard]] bool appending() const noexcept { return appending_; }
    // Whether the file keeps a line written before an entry's request leaves: only a regular
    // file does, which a later run can read back and compact() can rewrite.
    [[nodiscard]] bool keeps_provisional_lines() const noexcept { return regular_; }
    // Whether write_provisional() wrote a line, which a later one of its entry replaces once
    // compact() has run.
    [[nodiscard]] bool holds_provisional_lines() const noexcept { return provisional_written_; }

    // {"url","name","outcome","status","message","full_name"}; status, message and full_name
    // are null when there is none; then "settled" only for an outcome settled after its reply;
    // then, once the run is described, "server", "owner", "private", "github_token_sent" and
    // "origin" (`terms`); with add_sync_members(), "sync" ("requested", "not_requested", null
    // when none was asked) and "sync_message", then "interval" ("changed", "not_changed") and
    // "interval_message" only when a change was asked. An outcome carried over from an earlier
    // run writes its line as it was.
    // After a line could not be written, none is: the file then holds the whole lines before it.
    void write(const Outcome& outcome, const ReportedTerms& terms = {});
    // The line of an entry whose request is about to leave, as write() makes it, with a last
    // member "provisional": true: should the run be killed before the entry's own line, a
    // continuation finds it unknown and looks its name up instead of sending it again.
    void write_provisional(const Outcome& outcome, const ReportedTerms& terms);
    // The line of an outcome that memory did not suffice to write in full: its kind, the other
    // members null but a message that says so. Allocates nothing.
    void write_kind_only(OutcomeKind kind) noexcept;

    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    // Why a line could not be written, which leaves the file incomplete: nothing while all went
    // well. The summary carries it as it is (Tally::report_failure).
    [[nodiscard]] const std::optional<Error>& failure() const noexcept { return failure_; }

private:
    ReportFile(std::string path, SecretHider secrets, FileDescriptor file, bool regular) noexcept
        : path_(std::move(path)), secrets_(std::move(secrets)), file_(std::move(file)),
          regular_(regular) {}

    // The line write() and write_provisional() make.
    void write_line(const Outcome& outcome, const ReportedTerms& terms, bool provisional);

    // Writes `line` whole; when it cannot, cuts off what of it reached the file. Allocates
    // only to keep the reason of a failure.
    void append(std::string_view line) noexcept;

    std::string path_;
    SecretHider secrets_;
    std::optional<ReportedRun> run_;
    bool appending_ = false;
    FileDescriptor file_;
    // The bytes of the whole lines written so far.
    off_t written_ = 0;
    std::optional<Error> failure_;
    bool sync_members_ = false;
    bool regular_ = false;
    bool provisional_written_ = false;
};

} // namespace core

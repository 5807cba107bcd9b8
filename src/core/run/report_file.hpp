// SPDX-License-Identifier: MIT
#pragma once

// ReportFile: the --report file, one JSON line per entry written whole or not at all, tokens
// and URL passwords hidden.

#include "core/run/outcome.hpp"
#include "core/run/secret_hider.hpp"
#include "core/util/file_descriptor.hpp"
#include "core/util/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace core {

// Each line is written whole or not at all, so that a run cut short leaves whole lines. Not
// thread-safe: the run's ledger writes from one thread of its own.
class ReportFile {
public:
    // Opens `path` for writing, creating it when it is missing but leaving what it holds until
    // truncate(): a run that ends before its first request keeps the previous report.
    // `secrets` (the tokens) are shown as "***" wherever they would appear, and so is the
    // password of a URL. Fails, naming the file and the reason, when it cannot be opened.
    [[nodiscard]] static Result<ReportFile> open(std::string path,
                                                 const std::vector<std::string>& secrets);

    // Hides `secrets` from now on, instead of those given at opening: the file is opened before
    // discovery completes the mirror list, and with it the passwords of the run.
    void hide_secrets(SecretHider secrets) { secrets_ = std::move(secrets); }

    // From now on every line ends with `sync` and `sync_message`, for a run with --sync.
    void add_sync_members() noexcept { sync_members_ = true; }

    // Empties the file (when it is a regular file); call just before the first request is
    // sent. Fails, naming the file and the reason, when it cannot be emptied.
    [[nodiscard]] Result<void> truncate();

    // {"url","name","outcome","status","message","full_name"}; status, message and full_name
    // are null when there is none; then "settled" only for an outcome settled after its reply;
    // with add_sync_members(), "sync" ("requested", "not_requested", null when none was asked)
    // and "sync_message", then "interval" ("changed", "not_changed") and "interval_message"
    // only when a change was asked.
    // After a line could not be written, none is: the file then holds the whole lines before it.
    void write(const Outcome& outcome);
    // The line of an outcome that memory did not suffice to write in full: its kind, the other
    // members null but a message that says so. Allocates nothing.
    void write_kind_only(OutcomeKind kind) noexcept;

    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    // Why a line could not be written, when one could not; nothing while all went well.
    [[nodiscard]] const std::optional<std::string>& failure() const noexcept { return failure_; }

private:
    ReportFile(std::string path, SecretHider secrets, FileDescriptor file) noexcept
        : path_(std::move(path)), secrets_(std::move(secrets)), file_(std::move(file)) {}

    // Writes `line` whole; when it cannot, cuts off what of it reached the file. Allocates
    // only to keep the reason of a failure.
    void append(std::string_view line) noexcept;

    std::string path_;
    SecretHider secrets_;
    FileDescriptor file_;
    // The bytes of the whole lines written so far.
    off_t written_ = 0;
    std::optional<std::string> failure_;
    bool sync_members_ = false;
};

} // namespace core

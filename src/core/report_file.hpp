// SPDX-License-Identifier: MIT
#pragma once

#include "core/outcome.hpp"
#include "core/secret_hider.hpp"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace core {

// A report file that could not be opened; what() names the file and the reason.
class ReportFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The --report file: one JSON object per line for each entry, flushed line by line, so that a
// run cut short leaves whole lines. Not thread-safe: the run's ledger writes from one thread of its
// own.
class ReportFile {
public:
    // Creates or truncates `path`. `secrets` (the tokens) are shown as "***" wherever they
    // would appear, and so is the password of a URL. Throws ReportFileError.
    ReportFile(std::string path, const std::vector<std::string>& secrets);

    // Hides `secrets` from now on, instead of those given at opening: the file is opened before
    // discovery completes the mirror list, and with it the passwords of the run.
    void hide_secrets(SecretHider secrets) { secrets_ = std::move(secrets); }

    // {"url","name","outcome","status","message","full_name"}; status, message and full_name
    // are null when there is none.
    void write(const Outcome& outcome);
    // The line of an outcome that memory did not suffice to write in full: its kind, the other
    // members null but a message that says so. Allocates nothing.
    void write_kind_only(OutcomeKind kind) noexcept;

    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    // Why a line could not be written, when one could not; empty while all went well.
    [[nodiscard]] const std::string& failure() const noexcept { return failure_; }

private:
    struct Closer {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };
    std::string path_;
    SecretHider secrets_;
    std::unique_ptr<std::FILE, Closer> file_;
    std::string failure_;
};

} // namespace core

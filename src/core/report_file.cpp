// SPDX-License-Identifier: MIT
#include "core/report_file.hpp"

#include "core/text.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace core {

namespace {

[[noreturn]] void fail(const std::string& path, int error) {
    throw ReportFileError(
        fmt::format("cannot write report file '{}': {}", path, std::strerror(error)));
}

} // namespace

// Not O_TRUNC: whether the file can be written is known at once, before a discovery that may
// fail and must not cost the user the last run's report.
ReportFile::ReportFile(std::string path, std::vector<std::string> secrets)
    : path_(std::move(path)), secrets_(std::move(secrets)),
      file_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666)) {
    if (file_.get() < 0) {
        fail(path_, errno);
    }
}

void ReportFile::truncate() {
    struct stat status {};
    if (::fstat(file_.get(), &status) != 0) {
        fail(path_, errno);
    }
    // A pipe or a device (/dev/stdout, /dev/null) has nothing to empty.
    if (S_ISREG(status.st_mode) && ::ftruncate(file_.get(), 0) != 0) {
        fail(path_, errno);
    }
}

std::string ReportFile::without_secrets(std::string text) const {
    for (const std::string& secret : secrets_) {
        if (secret.empty()) {
            continue;
        }
        for (std::size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + 3)) {
            text.replace(at, secret.size(), "***");
        }
    }
    return text;
}

void ReportFile::write(const Outcome& outcome) {
    const auto text_or_null = [&](const std::string& text) {
        return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(without_secrets(text));
    };
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["url"] = without_secrets(hide_url_password(outcome.url));
    line["name"] = without_secrets(outcome.name);
    line["outcome"] = outcome_kind_name(outcome.kind);
    line["status"] = outcome.status_code != 0 ? nlohmann::json(outcome.status_code) : nullptr;
    line["message"] = text_or_null(outcome.detail);
    line["full_name"] = text_or_null(outcome.full_name);
    // Text that is not UTF-8 is replaced, not refused: the line must be written.
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
    append(text);
}

void ReportFile::append(std::string_view line) {
    if (!failure_.empty()) {
        return;
    }
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t count = ::write(file_.get(), line.data() + done, line.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            failure_ = std::strerror(count < 0 ? errno : EIO);
            // A part of the line on a full disk: cut it off. Nothing can be cut from a pipe.
            if (done > 0) {
                static_cast<void>(::ftruncate(file_.get(), written_));
            }
            return;
        }
        done += static_cast<std::size_t>(count);
    }
    written_ += static_cast<off_t>(line.size());
}

} // namespace core

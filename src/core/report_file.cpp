// SPDX-License-Identifier: MIT
#include "core/report_file.hpp"

#include "core/text.hpp"

#include <cerrno>
#include <cstring>
#include <new>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace core {

ReportFile::ReportFile(std::string path, const std::vector<std::string>& secrets)
    : path_(std::move(path)), secrets_(secrets), file_(std::fopen(path_.c_str(), "we")) {
    if (!file_) {
        throw ReportFileError(
            fmt::format("cannot write report file '{}': {}", path_, std::strerror(errno)));
    }
}

void ReportFile::write(const Outcome& outcome) {
    const auto text_or_null = [&](const std::string& text) {
        return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(secrets_.hide(text));
    };
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["url"] = secrets_.hide(hide_url_password(outcome.url));
    line["name"] = secrets_.hide(outcome.name);
    line["outcome"] = outcome_kind_name(outcome.kind);
    line["status"] = outcome.status_code != 0 ? nlohmann::json(outcome.status_code) : nullptr;
    line["message"] = text_or_null(outcome.detail);
    line["full_name"] = text_or_null(outcome.full_name);
    // Text that is not UTF-8 is replaced, not refused: the line must be written.
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
    if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size() ||
        std::fflush(file_.get()) != 0) {
        if (failure_.empty()) {
            failure_ = std::strerror(errno);
        }
    }
}

void ReportFile::write_kind_only(OutcomeKind kind) noexcept {
    const std::string_view kind_name = outcome_kind_name(kind);
    std::FILE* const file = file_.get();
    const bool written =
        std::fputs(R"({"url":null,"name":null,"outcome":")", file) >= 0 &&
        std::fwrite(kind_name.data(), 1, kind_name.size(), file) == kind_name.size() &&
        std::fputs(R"(","status":null,"message":"ferolan ran out of memory writing this line",)"
                   R"("full_name":null})"
                   "\n",
                   file) >= 0 &&
        std::fflush(file) == 0;
    if (!written && failure_.empty()) {
        try {
            failure_ = std::strerror(errno);
        } catch (const std::bad_alloc&) {
            // The report's failure stays unsaid; the run already says that memory ran out.
        }
    }
}

} // namespace core

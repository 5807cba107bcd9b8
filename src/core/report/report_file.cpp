// SPDX-License-Identifier: MIT
#include "core/report/report_file.hpp"

#include "core/report/earlier_report.hpp"
#include "core/report/report_lock.hpp"
#include "core/util/json_teardown.hpp"
#include "core/util/text.hpp"
#include "core/util/write_all.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace core {

namespace {

// What failure() says when memory did not suffice for the reason; a literal, so no allocation.
constexpr const char* NO_REASON = "out of memory";

// The longest name a kind has in the report, which write_kind_only's buffer holds.
constexpr std::size_t LONGEST_KIND_NAME = [] {
    std::size_t longest = 0;
    for (const KindTraits& traits : OUTCOME_KINDS) {
        longest = std::max(longest, traits.report_name.size());
    }
    return longest;
}();

// Why the report file at `path` cannot be used, naming it.
Error unwritable(const std::string& path, int error) {
    return Error{fmt::format("cannot write report file '{}': {}", path, std::strerror(error))};
}

// A text as a report line holds it, secrets hidden: null when there is none.
nlohmann::json text_or_null(const SecretHider& secrets, const std::string& text) {
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(secrets.hide(text));
}

// The members of --sync: "sync" and "sync_message", then the interval's when a change was asked.
void add_upkeep_members(nlohmann::ordered_json& line, const Outcome& outcome,
                        const SecretHider& secrets) {
    const auto& upkeep = outcome.upkeep;
    line["sync"] =
        upkeep ? nlohmann::json(upkeep->sync.done ? "requested" : "not_requested") : nullptr;
    line["sync_message"] = upkeep ? text_or_null(secrets, upkeep->sync.message) : nullptr;
    if (upkeep && upkeep->interval_change) {
        const UpkeepStep& change = *upkeep->interval_change;
        line["interval"] = change.done ? "changed" : "not_changed";
        line["interval_message"] = text_or_null(secrets, change.message);
    }
}

} // namespace

// Not O_TRUNC: whether the file can be written is known at once, before a discovery that may
// fail and must not cost the user the last run's report.
Result<ReportFile> ReportFile::open(std::string path, const std::vector<std::string>& secrets) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        return unwritable(path, errno);
    }
    if (Result<void> locked = lock_report(file.get(), path, ReportLockKind::exclusive); !locked) {
        return locked.error();
    }
    struct stat status {};
    const bool regular = ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode);
    return ReportFile(std::move(path), SecretHider(secrets), std::move(file), regular);
}

Result<void> ReportFile::truncate() {
    struct stat status {};
    if (::fstat(file_.get(), &status) != 0) {
        return unwritable(path_, errno);
    }
    // A pipe or a device (/dev/stdout, /dev/null) has nothing to empty.
    if (S_ISREG(status.st_mode) && ::ftruncate(file_.get(), 0) != 0) {
        return unwritable(path_, errno);
    }
    return {};
}

std::string reported_url(const SecretHider& secrets, std::string_view url) {
    return secrets.hide(hide_url_password(url));
}

Result<void> ReportFile::append_after(off_t whole, bool line_feed_first) {
    if (::ftruncate(file_.get(), whole) != 0 || ::lseek(file_.get(), whole, SEEK_SET) < 0) {
        return unwritable(path_, errno);
    }
    written_ = whole;
    if (line_feed_first) {
        if (const Result<void, std::error_code> wrote = write_all(file_.get(), "\n"); !wrote) {
            return unwritable(path_, wrote.error().value());
        }
        ++written_;
    }
    appending_ = true;
    return {};
}

Result<void> ReportFile::compact() const {
    Result<void> rewritten = rewrite_with_latest_lines(path_);
    if (!rewritten) {
        return Error{
            fmt::format("cannot compact report file '{}': {}", path_, rewritten.error().message)};
    }
    return {};
}

void ReportFile::write(const Outcome& outcome, const ReportedTerms& terms) {
    write_line(outcome, terms, false);
}

void ReportFile::write_provisional(const Outcome& outcome, const ReportedTerms& terms) {
    write_line(outcome, terms, true);
    provisional_written_ = true;
}

void ReportFile::write_line(const Outcome& outcome, const ReportedTerms& terms, bool provisional) {
    if (outcome.earlier_line) {
        if (!appending_) {
            append(*outcome.earlier_line + '\n');
        }
        return;
    }
    const Judgement& judged = outcome.judgement;
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    const JsonTeardown teardown_line(line);
    line["url"] = reported_url(secrets_, outcome.url);
    line["name"] = secrets_.hide(outcome.name);
    line["outcome"] = outcome_kind_name(judged.kind);
    line["status"] = judged.status ? nlohmann::json(*judged.status) : nullptr;
    line["message"] = text_or_null(secrets_, judged.reason);
    line["full_name"] = text_or_null(secrets_, judged.full_name);
    if (judged.settled) {
        line["settled"] = settling_name(*judged.settled);
    }
    if (run_) {
        line["server"] = secrets_.hide(run_->server);
        if (terms.owner) {
            line["owner"] = secrets_.hide(*terms.owner);
        } else {
            line["owner"] = run_->owner ? nlohmann::json(secrets_.hide(*run_->owner)) : nullptr;
        }
        line["private"] = terms.private_mirror;
        line["github_token_sent"] = terms.github_token_sent;
        line["origin"] = terms.origin;
    }
    if (sync_members_) {
        add_upkeep_members(line, outcome, secrets_);
    }
    if (const auto& care = outcome.leftover) {
        line["leftover"] = leftover_action_name(care->action);
        line["leftover_message"] = text_or_null(secrets_, care->message);
    }
    if (provisional) {
        line["provisional"] = true;
    }
    // Text that is not UTF-8 is replaced, not refused: the line must be written.
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
    append(text);
}

void ReportFile::append(std::string_view line) noexcept {
    if (failure_) {
        return;
    }
    if (const Result<void, std::error_code> wrote = write_all(file_.get(), line); !wrote) {
        // A part of the line on a full disk, which the offset shows: cut it off. Nothing can be
        // cut from a pipe, which has no offset.
        if (::lseek(file_.get(), 0, SEEK_CUR) > written_) {
            static_cast<void>(::ftruncate(file_.get(), written_));
        }
        try {
            failure_ = Error{std::strerror(wrote.error().value())};
        } catch (const std::bad_alloc&) {
            // The reason stays unsaid, but no further line is written all the same.
            failure_ = Error{NO_REASON};
        }
        return;
    }
    written_ += static_cast<off_t>(line.size());
}

void ReportFile::write_kind_only(OutcomeKind kind) noexcept {
    constexpr std::string_view head = R"({"url":null,"name":null,"outcome":")";
    constexpr std::string_view tail =
        R"(","status":null,"message":"ferolan ran out of memory writing this line",)"
        R"("full_name":null})"
        "\n";
    // Put together in a buffer of its own, as memory has just run out.
    std::array<char, head.size() + LONGEST_KIND_NAME + tail.size()> buffer{};
    const std::string_view kind_name = outcome_kind_name(kind);
    char* end = std::copy(head.begin(), head.end(), buffer.begin());
    end = std::copy(kind_name.begin(), kind_name.end(), end);
    end = std::copy(tail.begin(), tail.end(), end);
    append(std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())));
}

} // namespace core

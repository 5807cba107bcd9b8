// SPDX-License-Identifier: MIT
#include "core/report/earlier_report.hpp"

#include "core/report/report_lock.hpp"
#include "core/util/file_descriptor.hpp"
#include "core/util/json_teardown.hpp"
#include "core/util/text.hpp"
#include "core/util/write_all.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace core {
namespace {

// One key per entry, unambiguous whatever the texts hold.
std::string entry_key(std::string_view url, std::string_view name) {
    return fmt::format("{}:{}{}", url.size(), url, name);
}

std::optional<OutcomeKind> kind_named(std::string_view name) {
    for (const KindTraits& traits : OUTCOME_KINDS) {
        if (traits.report_name == name) {
            return traits.kind;
        }
    }
    return std::nullopt;
}

// The key of a line that names its entry; nothing for one that does not.
std::optional<std::string> key_of(const nlohmann::ordered_json& line) {
    const auto url = line.find("url");
    const auto name = line.find("name");
    if (url == line.end() || name == line.end() || !url->is_string() || !name->is_string()) {
        return std::nullopt;
    }
    return entry_key(url->get_ref<const std::string&>(), name->get_ref<const std::string&>());
}

// A parsed line, or why it is not one a report holds. In the order written, as it is written
// anew when carried over.
Result<nlohmann::ordered_json> parse_line(std::string_view text) {
    nlohmann::ordered_json line = nlohmann::ordered_json::parse(text, nullptr, false);
    const JsonTeardown teardown_line(line);
    if (line.is_discarded() || !line.is_object()) {
        return Error{"not a JSON object"};
    }
    const auto outcome = line.find("outcome");
    if (outcome == line.end() || !outcome->is_string()) {
        return Error{"no outcome"};
    }
    if (!kind_named(outcome->get_ref<const std::string&>())) {
        return Error{fmt::format("unknown outcome '{}'",
                                 escape_control_characters(outcome->get<std::string>()))};
    }
    return line;
}

// Whom `line` was written for, when it says.
std::optional<ReportedRun> run_of(const nlohmann::ordered_json& line) {
    const auto server = line.find("server");
    if (server == line.end() || !server->is_string()) {
        return std::nullopt;
    }
    ReportedRun run{.server = server->get<std::string>(), .owner = std::nullopt};
    if (const auto owner = line.find("owner"); owner != line.end() && owner->is_string()) {
        run.owner = owner->get<std::string>();
    }
    return run;
}

Error unreadable(const std::string& path, std::string_view reason) {
    return Error{fmt::format("cannot read report file '{}': {}", path, reason)};
}

Error too_large(const std::string& path) {
    return unreadable(path, fmt::format("larger than {} GiB", MAX_REPORT_BYTES >> 30U));
}

// The report opened for reading, never waiting: a FIFO with no writer would hold open() until
// a signal. Only a regular file is taken; it is locked as `lock` says.
Result<FileDescriptor> open_report(const std::string& path, ReadLock lock) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        return unreadable(path, std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return unreadable(path, std::strerror(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        return unreadable(path, std::strerror(EISDIR));
    }
    if (!S_ISREG(status.st_mode)) {
        return unreadable(path, "not a regular file");
    }
    if (static_cast<std::uintmax_t>(status.st_size) > MAX_REPORT_BYTES) {
        return too_large(path);
    }
    if (lock == ReadLock::shared) {
        if (Result<void> locked = lock_report(file.get(), path, ReportLockKind::shared); !locked) {
            return locked.error();
        }
    }
    return file;
}

// Removes the file at `path` on the way out unless released: a rewrite cut short leaves nothing.
class RemovedUnlessKept {
public:
    explicit RemovedUnlessKept(std::string path) : path_(std::move(path)) {}
    RemovedUnlessKept(const RemovedUnlessKept&) = delete;
    RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;
    ~RemovedUnlessKept() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    void keep() noexcept { path_.clear(); }

private:
    std::string path_;
};

} // namespace

std::optional<EarlierReport::Entry> EarlierReport::take(std::string_view url,
                                                        std::string_view name) {
    const auto found = entries_.find(entry_key(url, name));
    if (found == entries_.end()) {
        return std::nullopt;
    }
    Entry entry = std::move(found->second);
    entries_.erase(found);
    return entry;
}

Result<void> EarlierReport::take_line(std::string& text, std::size_t number, bool terminated) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) {
        if (terminated) {
            whole_length_ += static_cast<off_t>(text.size() + 1);
        }
        return {};
    }
    Result<nlohmann::ordered_json> line = parse_line(text);
    if (!line) {
        if (terminated) {
            return Error{fmt::format("line {}: {}", number, line.error().message)};
        }
        // No line feed after a line that is not whole: cut off while a killed run wrote it.
        last_line_cut_ = true;
        return {};
    }
    whole_length_ += static_cast<off_t>(text.size() + (terminated ? 1 : 0));
    lacks_final_line_feed_ = !terminated;
    const std::optional<std::string> key = key_of(*line);
    if (!key) {
        return {};
    }
    const std::optional<ReportedRun> run = run_of(*line);
    if (run) {
        runs_.insert(*run);
    } else {
        ++lines_without_run_;
    }
    const OutcomeKind kind = *kind_named(line->at("outcome").get_ref<const std::string&>());
    const auto private_member = line->find("private");
    Entry& entry = entries_[*key];
    entry.kind = kind;
    entry.private_mirror = private_member != line->end() && private_member->is_boolean() &&
                           private_member->get<bool>();
    entry.owner_unknown = run && !run->owner;
    const auto status = line->find("status");
    entry.proxy_answered = kind == OutcomeKind::server_error && status != line->end() &&
                           status->is_number_integer() && status->get<long>() >= 502 &&
                           status->get<long>() <= 504;
    // Written anew: a control character the file held raw (JSON's blanks) goes, and text that is
    // not UTF-8 is replaced as the report writes it.
    entry.line = kind_traits(kind).done
                     ? line->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                     : std::string();
    return {};
}

Result<EarlierReport> read_earlier_report(const std::string& path, ReadLock lock) {
    Result<FileDescriptor> file = open_report(path, lock);
    if (!file) {
        return file.error();
    }
    EarlierReport report;
    std::string text;
    std::size_t number = 1;
    std::uintmax_t total = 0;
    std::array<char, std::size_t{64} * 1024> buffer{};
    for (;;) {
        const ssize_t count = ::read(file->get(), buffer.data(), buffer.size());
        if (count == 0) {
            break;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return unreadable(path, std::strerror(errno));
        }
        // The size fstat gave is no promise: the file may have grown since.
        total += static_cast<std::uintmax_t>(count);
        if (total > MAX_REPORT_BYTES) {
            return too_large(path);
        }
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
        for (std::size_t end = chunk.find('\n'); end != std::string_view::npos;
             end = chunk.find('\n')) {
            text.append(chunk.substr(0, end));
            chunk.remove_prefix(end + 1);
            if (Result<void> taken = report.take_line(text, number, true); !taken) {
                return unreadable(path, taken.error().message);
            }
            text.clear();
            ++number;
        }
        text.append(chunk);
    }
    if (!text.empty()) {
        if (Result<void> taken = report.take_line(text, number, false); !taken) {
            return unreadable(path, taken.error().message);
        }
    }
    return report;
}

Result<void> rewrite_with_latest_lines(const std::string& path) {
    std::error_code error;
    // Through a symbolic link, the file it names is rewritten, and the link stays.
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    if (error) {
        return Error{error.message()};
    }
    struct stat status {};
    if (::stat(target.c_str(), &status) != 0) {
        return Error{std::strerror(errno)};
    }
    // A file with other names is left as it is: a new file renamed over one of them would part
    // it from the others, and writing through it cannot be made safe against a kill. Its
    // repeated lines are no fault: the latest line of each entry counts.
    if (status.st_nlink > 1) {
        return {};
    }
    std::ifstream file(target, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (!file.eof() && file.fail()) {
        return Error{std::strerror(errno)};
    }
    // Each entry's slot is where its first line was; it holds its latest.
    std::vector<std::string_view> slots;
    std::unordered_map<std::string, std::size_t> slot_of_entry;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(line, nullptr, false);
        const JsonTeardown teardown_parsed(parsed);
        const std::optional<std::string> key =
            parsed.is_object() ? key_of(parsed) : std::optional<std::string>();
        if (!key) {
            slots.push_back(line);
            continue;
        }
        const auto [slot, inserted] = slot_of_entry.emplace(*key, slots.size());
        if (inserted) {
            slots.push_back(line);
        } else {
            slots[slot->second] = line;
        }
    }
    std::string beside =
        (target.parent_path() / fmt::format(".{}.XXXXXX", target.filename().string())).string();
    const FileDescriptor out(::mkstemp(beside.data()));
    if (out.get() < 0) {
        return Error{std::strerror(errno)};
    }
    RemovedUnlessKept removed(beside);
    std::string rewritten;
    rewritten.reserve(text.size());
    for (const std::string_view line : slots) {
        rewritten.append(line).push_back('\n');
    }
    if (::fchmod(out.get(), status.st_mode & 07777) != 0) {
        return Error{std::strerror(errno)};
    }
    if (const Result<void, std::error_code> wrote = write_all(out.get(), rewritten); !wrote) {
        return Error{std::strerror(wrote.error().value())};
    }
    if (::fsync(out.get()) != 0 || std::rename(beside.c_str(), target.c_str()) != 0) {
        return Error{std::strerror(errno)};
    }
    removed.keep();
    return {};
}

} // namespace core

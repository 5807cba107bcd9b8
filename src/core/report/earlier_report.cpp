// SPDX-License-Identifier: MIT
#include "core/report/earlier_report.hpp"

#include "core/util/file_descriptor.hpp"
#include "core/util/json_teardown.hpp"
#include "core/util/write_all.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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
std::optional<std::string> key_of(const nlohmann::json& line) {
    const auto url = line.find("url");
    const auto name = line.find("name");
    if (url == line.end() || name == line.end() || !url->is_string() || !name->is_string()) {
        return std::nullopt;
    }
    return entry_key(url->get_ref<const std::string&>(), name->get_ref<const std::string&>());
}

// A parsed line, or why it is not one a report holds.
Result<nlohmann::json> parse_line(std::string_view text) {
    nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
    const JsonTeardown teardown_line(line);
    if (line.is_discarded() || !line.is_object()) {
        return Error{"not a JSON object"};
    }
    const auto outcome = line.find("outcome");
    if (outcome == line.end() || !outcome->is_string()) {
        return Error{"no outcome"};
    }
    if (!kind_named(outcome->get_ref<const std::string&>())) {
        return Error{fmt::format("unknown outcome '{}'", outcome->get<std::string>())};
    }
    return line;
}

// Whom `line` was written for, when it says.
std::optional<ReportedRun> run_of(const nlohmann::json& line) {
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

Result<EarlierReport> read_earlier_report(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return unreadable(path, std::strerror(errno));
    }
    EarlierReport report;
    std::string text;
    for (std::size_t number = 1; std::getline(file, text); ++number) {
        if (file.eof()) {
            // No line feed after it: cut off while a killed run wrote it.
            report.last_line_cut_ = !text.empty();
            break;
        }
        report.whole_length_ += static_cast<off_t>(text.size() + 1);
        if (text.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        Result<nlohmann::json> line = parse_line(text);
        if (!line) {
            return unreadable(path, fmt::format("line {}: {}", number, line.error().message));
        }
        const std::optional<std::string> key = key_of(*line);
        if (!key) {
            continue;
        }
        if (std::optional<ReportedRun> run = run_of(*line)) {
            report.run_ = std::move(run);
        } else {
            ++report.lines_without_run_;
        }
        const OutcomeKind kind = *kind_named(line->at("outcome").get_ref<const std::string&>());
        EarlierReport::Entry& entry = report.entries_[*key];
        entry.kind = kind;
        entry.line = kind_traits(kind).done ? std::move(text) : std::string();
    }
    if (file.bad()) {
        return unreadable(path, std::strerror(errno));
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
        nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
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
    struct stat status {};
    if (::stat(target.c_str(), &status) != 0) {
        return Error{std::strerror(errno)};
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

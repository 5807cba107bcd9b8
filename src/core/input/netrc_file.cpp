// SPDX-License-Identifier: MIT
#include "core/input/netrc_file.hpp"

#include "core/util/file_descriptor.hpp"
#include "core/util/text.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace core {
namespace {

// The mode bits that let anyone but the owner read or write the file, as ssh checks a key's.
constexpr mode_t OPEN_TO_OTHERS = 077;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n';
}

// The character `\c` stands for in a quoted value: \n, \r and \t their control characters,
// any other (\" and \\ among them) itself.
char unescaped(char c) {
    switch (c) {
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return c;
    }
}

// One word of the file, and whether it was quoted: a quoted word is a value, never a keyword.
struct Word {
    std::string text{};
    bool quoted = false;
    std::size_t line = 0;
};

Error at_line(std::size_t line, std::string_view why) {
    return Error{fmt::format("line {}: {}", line, why)};
}

// The words of a netrc text in order, comments and white space passed over.
class Words {
public:
    explicit Words(std::string_view text) : text_(text) {}

    // The next word; nothing at the end of the text.
    [[nodiscard]] Result<std::optional<Word>> next() {
        skip_blanks_and_comments();
        if (at_ == text_.size()) {
            return std::optional<Word>();
        }
        if (text_[at_] == '"') {
            return quoted();
        }
        const std::size_t start = at_;
        while (at_ < text_.size() && !is_blank(text_[at_])) {
            ++at_;
        }
        return std::optional<Word>(
            Word{.text = std::string(text_.substr(start, at_ - start)), .line = line_});
    }

    // Passes over the rest of the line and a macro's body: the lines up to the next empty one
    // (nothing, or a lone carriage return, before its line feed), which goes too.
    void skip_macro_body() {
        skip_line();
        while (at_ < text_.size()) {
            const bool empty = text_[at_] == '\n' || text_[at_] == '\r';
            skip_line();
            if (empty) {
                return;
            }
        }
    }

    [[nodiscard]] std::size_t line() const noexcept { return line_; }

private:
    void skip_line() {
        while (at_ < text_.size() && text_[at_] != '\n') {
            ++at_;
        }
        if (at_ < text_.size()) {
            ++at_;
            ++line_;
        }
    }

    void skip_blanks_and_comments() {
        while (at_ < text_.size()) {
            if (text_[at_] == '#') {
                // The line feed that ends the comment is white space like any other.
                while (at_ < text_.size() && text_[at_] != '\n') {
                    ++at_;
                }
            } else if (is_blank(text_[at_])) {
                line_ += text_[at_] == '\n' ? 1 : 0;
                ++at_;
            } else {
                return;
            }
        }
    }

    // A value in double quotes, as curl reads one since 7.84.
    [[nodiscard]] Result<std::optional<Word>> quoted() {
        const Error open = at_line(line_, "a quoted value is not closed on its line");
        Word word{.quoted = true, .line = line_};
        for (++at_; at_ < text_.size() && text_[at_] != '\n'; ++at_) {
            char c = text_[at_];
            if (c == '"') {
                ++at_;
                if (at_ < text_.size() && !is_blank(text_[at_])) {
                    return at_line(line_, "a quoted value runs into the next word");
                }
                return std::optional<Word>(std::move(word));
            }
            if (c == '\\') {
                ++at_;
                if (at_ == text_.size() || text_[at_] == '\n') {
                    return open;
                }
                c = unescaped(text_[at_]);
            }
            word.text += c;
        }
        return open;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
};

enum class Keyword { machine, default_entry, login, password, account, macdef, none };

Keyword keyword_of(const Word& word) {
    if (word.quoted) {
        return Keyword::none;
    }
    constexpr std::array<std::pair<std::string_view, Keyword>, 6> keywords = {{
        {"machine", Keyword::machine},
        {"default", Keyword::default_entry},
        {"login", Keyword::login},
        {"password", Keyword::password},
        {"account", Keyword::account},
        {"macdef", Keyword::macdef},
    }};
    for (const auto& [name, keyword] : keywords) {
        if (equal_ignoring_case(word.text, name)) {
            return keyword;
        }
    }
    return Keyword::none;
}

// `value` kept in `field` unless the entry gave that field already: its first one counts.
void keep_first(std::optional<std::string>& field, std::string value) {
    if (!field) {
        field = std::move(value);
    }
}

Error failure(const std::string& shown_path, std::string_view why) {
    return Error{fmt::format("cannot read netrc file '{}': {}", shown_path, why)};
}

// The file's bytes, at most `max_bytes` of them: the size fstat gave is no promise, since a
// file may grow while it is read.
Result<std::string> read_bounded(int fd, const std::string& shown_path, std::size_t max_bytes,
                                 const Error& too_large) {
    std::string bytes;
    std::array<char, std::size_t{16} * 1024> buffer{};
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count == 0) {
            return bytes;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failure(shown_path, std::strerror(errno));
        }
        if (static_cast<std::size_t>(count) > max_bytes - bytes.size()) {
            return too_large;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
    }
}

std::string size_text(std::size_t bytes) {
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    return bytes % mebibyte == 0 && bytes != 0 ? fmt::format("{} MiB", bytes / mebibyte)
                                               : fmt::format("{} bytes", bytes);
}

} // namespace

Result<std::vector<NetrcEntry>> parse_netrc(std::string_view text) {
    Words words(text);
    std::vector<NetrcEntry> entries;
    // Whether login, password and account have an entry to go to: not before the first
    // machine or default, nor after a macro.
    bool in_entry = false;
    const auto value_of = [&](const Word& keyword) -> Result<std::string> {
        Result<std::optional<Word>> value = words.next();
        if (!value) {
            return std::move(value).error();
        }
        if (!value.value()) {
            return at_line(keyword.line,
                           fmt::format("{} is not followed by its value", keyword.text));
        }
        return std::move(value.value()->text);
    };
    for (;;) {
        Result<std::optional<Word>> read = words.next();
        if (!read) {
            return std::move(read).error();
        }
        if (!read.value()) {
            return entries;
        }
        const Word word = std::move(*read.value());
        const Keyword keyword = keyword_of(word);
        if (keyword == Keyword::default_entry) {
            entries.push_back({.is_default = true});
            in_entry = true;
            continue;
        }
        if (keyword == Keyword::macdef) {
            // The macro's name is on its line, which goes with the body.
            words.skip_macro_body();
            in_entry = false;
            continue;
        }
        if (keyword == Keyword::none) {
            return at_line(word.line, "a word that is no netrc keyword where one was expected "
                                      "(machine, default, login, password, account, macdef)");
        }
        if (keyword != Keyword::machine && !in_entry) {
            return at_line(word.line,
                           fmt::format("{} comes before any machine or default entry", word.text));
        }
        Result<std::string> value = value_of(word);
        if (!value) {
            return std::move(value).error();
        }
        switch (keyword) {
        case Keyword::machine:
            entries.push_back({.machine = std::move(*value)});
            in_entry = true;
            break;
        case Keyword::login:
            keep_first(entries.back().login, std::move(*value));
            break;
        case Keyword::password:
            keep_first(entries.back().password, std::move(*value));
            break;
        default:
            // An account is read past: no source ferolan reads asks for one.
            break;
        }
    }
}

Result<std::vector<NetrcEntry>> read_netrc_file(const std::string& path, std::size_t max_bytes) {
    const std::string shown_path = escape_control_characters(path);
    // Not blocking on a FIFO: it is refused as not a regular file.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        return failure(shown_path, std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return failure(shown_path, std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return Error{fmt::format("netrc file '{}' is not a regular file", shown_path)};
    }
    if ((status.st_mode & OPEN_TO_OTHERS) != 0) {
        return Error{fmt::format("netrc file '{}' may be read or written by others (mode {:04o}): "
                                 "run chmod 600 '{}'",
                                 shown_path, status.st_mode & 07777U, shown_path)};
    }
    const Error too_large{
        fmt::format("netrc file '{}' is larger than {}", shown_path, size_text(max_bytes))};
    if (static_cast<std::uintmax_t>(status.st_size) > max_bytes) {
        return too_large;
    }
    Result<std::string> text = read_bounded(file.get(), shown_path, max_bytes, too_large);
    if (!text) {
        return std::move(text).error();
    }
    Result<std::vector<NetrcEntry>> entries = parse_netrc(*text);
    if (!entries) {
        return Error{fmt::format("netrc file '{}', {}", shown_path, entries.error().message)};
    }
    return entries;
}

} // namespace core

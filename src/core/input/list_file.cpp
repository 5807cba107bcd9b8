// SPDX-License-Identifier: MIT
#include "core/input/list_file.hpp"

#include "core/util/file_descriptor.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iconv.h>
#include <langinfo.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

namespace core {
namespace {

// Why the list file at `path` was not taken, naming it.
Error failure(const std::string& path, std::string_view reason) {
    return Error{fmt::format("cannot read list file '{}': {}", path, reason)};
}

// "1 GiB", "3 MiB", "10 bytes": the limit as the user would have written it.
std::string describe_size(std::size_t bytes) {
    constexpr std::array<std::pair<std::size_t, std::string_view>, 3> units = {{
        {std::size_t{1} << 30, "GiB"},
        {std::size_t{1} << 20, "MiB"},
        {std::size_t{1} << 10, "KiB"},
    }};
    for (const auto& [size, name] : units) {
        if (bytes != 0 && bytes % size == 0) {
            return fmt::format("{} {}", bytes / size, name);
        }
    }
    return fmt::format("{} {}", bytes, bytes == 1 ? "byte" : "bytes");
}

Error too_large(const std::string& path, std::size_t max_bytes) {
    return failure(path, "larger than " + describe_size(max_bytes));
}

Result<std::string> read_all(const std::string& path, std::size_t max_bytes) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return failure(path, std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return failure(path, std::strerror(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        return failure(path, std::strerror(EISDIR));
    }
    std::string bytes;
    if (S_ISREG(status.st_mode) && status.st_size > 0) {
        if (static_cast<std::uintmax_t>(status.st_size) > max_bytes) {
            return too_large(path, max_bytes);
        }
        bytes.reserve(static_cast<std::size_t>(status.st_size));
    }
    // The size fstat gives is no promise (a file may grow, /proc reports 0, a pipe has none),
    // so the reads are bounded too: at most one byte past the limit, which is never kept.
    std::array<char, std::size_t{64} * 1024> buffer{};
    for (;;) {
        const std::size_t room = max_bytes - bytes.size();
        const std::size_t wanted = room < buffer.size() ? room + 1 : buffer.size();
        const ssize_t count = ::read(file.get(), buffer.data(), wanted);
        if (count == 0) {
            break;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failure(path, std::strerror(errno));
        }
        const auto size = static_cast<std::size_t>(count);
        if (size > room) {
            return too_large(path, max_bytes);
        }
        if (bytes.capacity() - bytes.size() < size) {
            // Grows as append would, but never holds room for more than the limit.
            bytes.reserve(std::min(max_bytes, std::max(bytes.capacity() * 2, bytes.size() + size)));
        }
        bytes.append(buffer.data(), size);
    }
    return bytes;
}

bool counts_as_utf8(std::string codeset) {
    std::transform(codeset.begin(), codeset.end(), codeset.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return codeset.empty() || codeset == "UTF-8" || codeset == "UTF8" ||
           codeset == "ANSI_X3.4-1968" || codeset == "ASCII" || codeset == "US-ASCII";
}

Result<std::string> convert_to_utf8(const std::string& bytes, const std::string& codeset,
                                    const std::string& path) {
    using Converter = std::unique_ptr<void, decltype(&iconv_close)>;
    const Converter converter(iconv_open("UTF-8", codeset.c_str()), &iconv_close);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open reports failure as (iconv_t)-1
    if (converter.get() == reinterpret_cast<iconv_t>(-1)) {
        return failure(path, fmt::format("character set {} is not supported: {}", codeset,
                                         std::strerror(errno)));
    }
    // iconv takes non-const input pointers but does not write through them.
    char* const input = const_cast<char*>(bytes.data());
    // Four bytes of UTF-8 per input byte suffice for most character sets, but some write one
    // byte as several code points (TSCII: up to twelve bytes). When the room runs out, convert
    // again into a larger buffer from the start: not every converter resumes cleanly.
    for (std::size_t capacity = bytes.size() * 4 + 16;; capacity *= 2) {
        std::string out(capacity, '\0');
        char* in_pointer = input;
        std::size_t in_left = bytes.size();
        char* out_pointer = out.data();
        std::size_t out_left = out.size();
        iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
        // The second call writes what a converter still holds back at the end of the input.
        if (iconv(converter.get(), &in_pointer, &in_left, &out_pointer, &out_left) !=
                static_cast<std::size_t>(-1) &&
            iconv(converter.get(), nullptr, nullptr, &out_pointer, &out_left) !=
                static_cast<std::size_t>(-1)) {
            out.resize(out.size() - out_left);
            return out;
        }
        if (errno != E2BIG) {
            const auto offset = static_cast<std::size_t>(in_pointer - bytes.data());
            return failure(path,
                           fmt::format("not valid {} text (byte offset {})", codeset, offset));
        }
    }
}

} // namespace

void for_each_list_entry(std::string_view text, const std::function<void(std::string_view)>& take) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        take(trim_unicode_whitespace(text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start)));
        if (end == std::string_view::npos) {
            break;
        }
        const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        start = end + (crlf ? 2 : 1);
    }
}

std::size_t count_list_entries(std::string_view text) {
    std::size_t count = 0;
    for_each_list_entry(text, [&count](std::string_view) { ++count; });
    return count;
}

std::vector<std::string> split_list_entries(std::string_view text) {
    std::vector<std::string> entries;
    // Counted first: a vector grown by doubling would hold up to three times the room at once.
    entries.reserve(count_list_entries(text));
    for_each_list_entry(text, [&entries](std::string_view entry) { entries.emplace_back(entry); });
    return entries;
}

Result<std::string> decode_list_file(std::string bytes, const std::string& codeset,
                                     const std::string& path) {
    if (!counts_as_utf8(codeset)) {
        Result<std::string> converted = convert_to_utf8(bytes, codeset, path);
        if (!converted) {
            return converted;
        }
        bytes = std::move(converted).value();
    }
    if (const auto offset = find_invalid_utf8(bytes)) {
        return failure(path, fmt::format("not valid UTF-8 text (byte 0x{:02x} at offset {})",
                                         static_cast<unsigned char>(bytes[*offset]), *offset));
    }
    return bytes;
}

Result<std::string> read_list_text(const std::string& path, std::size_t max_bytes) {
    Result<std::string> bytes = read_all(path, max_bytes);
    if (!bytes) {
        return bytes;
    }
    const char* codeset = nl_langinfo(CODESET);
    return decode_list_file(std::move(bytes).value(), codeset != nullptr ? codeset : "", path);
}

Result<std::vector<std::string>> read_list_file(const std::string& path, std::size_t max_bytes) {
    const Result<std::string> text = read_list_text(path, max_bytes);
    if (!text) {
        return text.error();
    }
    return split_list_entries(*text);
}

} // namespace core

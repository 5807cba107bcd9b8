// SPDX-License-Identifier: MIT
#pragma once

// read_list_file: the entries of a --file list, read whole, decoded in the locale's character
// set and split into lines; decode_list_file and split_list_entries are its two steps.

#include "core/util/result.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Calls `take` with each entry of decoded list-file text, in order, as split_list_entries
// splits it; the entries view into `text`.
void for_each_list_entry(std::string_view text, const std::function<void(std::string_view)>& take);

// How many entries split_list_entries would give.
[[nodiscard]] std::size_t count_list_entries(std::string_view text);

// Splits decoded list-file text into entries: a line ends at LF, CRLF or a lone CR (the last
// line needs none), so none is left in an entry; surrounding Unicode white space is trimmed;
// blank lines stay, as empty entries. `text` is valid UTF-8.
[[nodiscard]] std::vector<std::string> split_list_entries(std::string_view text);

// Converts raw file bytes from the locale's character set (`codeset`, as nl_langinfo(CODESET)
// names it) to UTF-8. The C/POSIX locale counts as UTF-8. Fails, naming `path`, on bytes that
// are not valid in that character set.
[[nodiscard]] Result<std::string> decode_list_file(std::string bytes, const std::string& codeset,
                                                   const std::string& path);

// The largest list file read_list_file() takes: far above the ~100 MB of two million
// addresses, yet it stops an endless source (-f /dev/zero) before it exhausts memory.
inline constexpr std::size_t MAX_LIST_FILE_BYTES = std::size_t{1} << 30;

// Reads the whole list file at `path` (relative to the working directory), decodes it in the
// locale's character set and splits it into entries. The file is closed before it returns.
// Fails, naming the file and the reason, when it cannot be opened, read or decoded, or holds
// more than `max_bytes`: a regular file is refused from its size, anything else (pipe, FIFO,
// device) once reading passes the limit, so no more than `max_bytes` are ever held.
[[nodiscard]] Result<std::vector<std::string>>
read_list_file(const std::string& path, std::size_t max_bytes = MAX_LIST_FILE_BYTES);

// The same file read and decoded, not split: a long list is then held once as its text, and its
// entries are copied from it where they are kept (gather_mirror_list).
[[nodiscard]] Result<std::string> read_list_text(const std::string& path,
                                                 std::size_t max_bytes = MAX_LIST_FILE_BYTES);

} // namespace core

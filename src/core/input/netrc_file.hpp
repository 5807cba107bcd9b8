// SPDX-License-Identifier: MIT
#pragma once

// read_netrc_file and parse_netrc: the entries of a --netrc file, read as curl and git read
// one, and refused when others may read it, as ssh refuses such a key file.

#include "core/util/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// One entry of a netrc file: a `machine` or the `default`, and what it keeps.
struct NetrcEntry {
    // The host the entry names; empty for the default entry.
    std::string machine{};
    bool is_default = false;
    std::optional<std::string> login{};
    // What curl sends as the password: the host's token. The first one an entry gives counts.
    std::optional<std::string> password{};

    bool operator==(const NetrcEntry&) const = default;
};

// The largest netrc file read_netrc_file takes: far above any hand-kept one, yet no stray
// large file (a list, a log) given by mistake is read whole.
inline constexpr std::size_t MAX_NETRC_BYTES = std::size_t{1} << 20;

// The entries of a netrc file's `text`, in file order. Words are separated by white space,
// line feeds included; a word starting with '#' starts a comment to the end of its line. The
// keywords (in any case) are `machine NAME`, `default`, and within an entry `login`, `password`
// and `account`, each with a value; `macdef NAME` skips its body, the lines up to the next empty
// one, and ends the entry. A value in double quotes may hold white space and the escapes \", \\,
// \n, \r and \t (any other escaped character stands for itself), and ends on its line. Fails on
// a word that is no keyword where one is expected, a keyword without its value, or a quoted
// value left open; the message ("line N: …") never quotes the file, which holds secrets.
[[nodiscard]] Result<std::vector<NetrcEntry>> parse_netrc(std::string_view text);

// The entries of the netrc file at `path`, read once. Fails, naming the file, when it cannot be
// opened or read, is not a regular file, may be read or written by anyone but its owner (any of
// the mode bits 077), holds more than `max_bytes`, or does not parse.
[[nodiscard]] Result<std::vector<NetrcEntry>>
read_netrc_file(const std::string& path, std::size_t max_bytes = MAX_NETRC_BYTES);

} // namespace core

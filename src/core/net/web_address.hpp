// SPDX-License-Identifier: MIT
#pragma once

// parse_web_address: the parts of a web page's address on a server (an account's page on a
// forge), read strictly: what the address names must be all there is to it.

#include "core/util/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace core {

// An http(s) address of a page: its server and the segments of its path.
struct WebAddress {
    // "http" or "https", in lower case.
    std::string scheme;
    // In lower case, without the port ("gitlab.example", "127.0.0.2").
    std::string host;
    // As given, empty when the address names none.
    std::string port;
    // The segments of the path, in order; a trailing slash adds none.
    std::vector<std::string> path;

    // "scheme://host[:port]", where requests to the server go.
    [[nodiscard]] std::string origin() const;
};

// Whether `text` starts as an http(s) address does, ignoring case.
[[nodiscard]] bool looks_like_web_address(std::string_view text);

// The parts of `text`, an http:// or https:// address of a host name or IPv4 address, a port
// if any and a path of segments of letters, digits and "-._~". Fails, without quoting the
// address, on anything else: credentials, a query, a fragment, percent-encoding, empty or dot
// segments, a space or a control character.
[[nodiscard]] Result<WebAddress> parse_web_address(std::string_view text);

} // namespace core

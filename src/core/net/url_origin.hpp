// SPDX-License-Identifier: MIT
#pragma once

// url_origin, url_host, is_loopback_url, check_address_names_server: what a URL says of the server
// it names, read with libcurl's URL parser, so that the checks agree with the transfers.

#include "core/util/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace core {

// The scheme, host and port of an absolute URL ("https://api.github.com:443"), in lower case
// and with the scheme's default port spelt out, so that two spellings of one server compare
// equal; nothing when `url` is not an absolute URL.
[[nodiscard]] std::optional<std::string> url_origin(std::string_view url);

// The host of an absolute URL in lower case ("api.github.com", "[::1]"), without its port;
// empty when url_origin gives none (an scp-like "git@host:path" has none).
[[nodiscard]] std::string url_host(std::string_view url);

// Whether the host of the absolute `url` is the loopback interface (localhost, 127.0.0.0/8,
// ::1).
[[nodiscard]] bool is_loopback_url(std::string_view url);

// Fails when `url` cannot be the base address of a server to send requests to: libcurl's URL
// parser refuses it, it names no host, or its port is not one from 1 to 65535. The message
// starts with `address_name` ("the server address names no host") and never quotes the
// address, which may hold a password or a mistyped token.
[[nodiscard]] Result<void> check_address_names_server(std::string_view url,
                                                      std::string_view address_name);

} // namespace core

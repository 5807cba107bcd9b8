// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core {

// The scheme, host and port of an absolute URL ("https://api.github.com:443"), in lower case
// and with the scheme's default port spelt out, so that two spellings of one server compare
// equal; nothing when `url` is not an absolute URL.
[[nodiscard]] std::optional<std::string> url_origin(std::string_view url);

// Whether the host of the absolute `url` is the loopback interface (localhost, 127.0.0.0/8,
// ::1).
[[nodiscard]] bool is_loopback_url(std::string_view url);

// Why `url` cannot be the base address of a server to send requests to, if it cannot, in words
// that follow the address's name ("names no host"): libcurl's URL parser refuses it, it names no
// host, or its port is not one from 1 to 65535. The words never quote the address, which may
// hold a password or a mistyped token.
[[nodiscard]] std::optional<std::string> server_address_fault(std::string_view url);

} // namespace core

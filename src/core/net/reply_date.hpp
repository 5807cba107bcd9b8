// SPDX-License-Identifier: MIT
#pragma once

// reply_date: the server's own clock, as the `Date` header of one of its replies tells it.

#include "core/net/http_transport.hpp"

#include <chrono>
#include <optional>

namespace core {

// The moment of `reply`'s `Date` header (any of HTTP's three date forms); nothing when the
// reply has none or it cannot be read. Only replies to a GET carry their headers.
[[nodiscard]] std::optional<std::chrono::sys_seconds> reply_date(const Reply& reply);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// write_all: every byte of a text written to a file descriptor, through short writes and
// interrupted ones.

#include "core/util/result.hpp"

#include <string_view>
#include <system_error>

namespace core {

// Writes all of `text` to `fd`. Fails with the errno of the write that failed (EIO for one
// that wrote nothing); what was written before it stays written, and the descriptor's offset
// tells how much. Allocates nothing.
[[nodiscard]] Result<void, std::error_code> write_all(int fd, std::string_view text) noexcept;

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// write_all: every byte of a text written to a file descriptor, through short writes and
// interrupted ones.

#include <cstddef>
#include <string_view>

namespace core {

// Writes all of `text` to `fd`. Returns 0, or the errno of the write that failed (EIO for one
// that wrote nothing); `written`, when given, then holds how many bytes did get written.
[[nodiscard]] int write_all(int fd, std::string_view text, std::size_t* written = nullptr) noexcept;

} // namespace core

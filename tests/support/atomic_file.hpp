// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// Writes `content` to `path` through a temporary name beside it, so that a reader polling for
// the file (a benchmark waiting for a test server's port) never sees half of it. Throws
// std::runtime_error or std::filesystem::filesystem_error when it cannot.
void write_atomically(const std::filesystem::path& path, const std::string& content);

} // namespace testsupport

// SPDX-License-Identifier: MIT
#pragma once
// report_by_url: a --report file as the tests read it, one JSON object per entry.

#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace testsupport {

// The report's lines by their `url`; a line that is no JSON object counts under "".
[[nodiscard]] std::map<std::string, nlohmann::json>
report_by_url(const std::filesystem::path& path);

} // namespace testsupport

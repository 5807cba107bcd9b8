// SPDX-License-Identifier: MIT
#include "tests/support/report_lines.hpp"

#include "tests/support/process_runner.hpp"
#include "tests/support/temp_dir.hpp"

namespace testsupport {

// Reads a whole report and indexes its parsed lines by address.
std::map<std::string, nlohmann::json> report_by_url(const std::filesystem::path& path) {
    const std::string text = read_file(path);
    std::map<std::string, nlohmann::json> lines;
    for (const std::string& line : split_lines(text)) {
        const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
        // A later line with the same key replaces the earlier one, so the map can hold fewer
        // entries than the report has lines.
        lines[value.is_object() ? value.value("url", "") : ""] = value;
    }
    return lines;
}

} // namespace testsupport

// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace core {

// The mirror list of a run: the list-file entries first, then the command-line URLs as typed.
[[nodiscard]] std::vector<std::string>
gather_mirror_list(std::vector<std::string> file_entries,
                   const std::optional<std::vector<std::string>>& urls);

// The entries without repeats (exact, case-sensitive comparison), each kept at its first place.
[[nodiscard]] std::vector<std::string> distinct_entries(std::vector<std::string> entries);

} // namespace core

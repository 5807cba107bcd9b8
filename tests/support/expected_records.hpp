// SPDX-License-Identifier: MIT
#pragma once
// created_record, cant_create_record and the other builders: the texts of the log records a
// run writes for a repository, as the tests expect them, spelt in one place.

#include <string>
#include <string_view>

namespace testsupport {

// How a transfer failure's record starts, before the URL and libcurl's description.
inline constexpr std::string_view CONNECTION_FAILURE_HEAD = "Connection not established. \n";

// "Repository FULL_NAME has been created".
[[nodiscard]] std::string created_record(std::string_view full_name);

// "Cant create NAME project. Status code: STATUS. Reason: REASON"; with a `reason` left out,
// the start that every refusal of that status shares.
[[nodiscard]] std::string cant_create_record(std::string_view name, int status,
                                             std::string_view reason = "");

// "Repository NAME may have been created, but the reply ": how the record of a success whose
// reply cannot be read starts.
[[nodiscard]] std::string unreadable_reply_record_start(std::string_view name);

// "Connection not established. \nURL\nREASON"; with a `reason` left out, the start that every
// transfer failure of that URL shares.
[[nodiscard]] std::string connection_failure_record(std::string_view url,
                                                    std::string_view reason = "");

} // namespace testsupport

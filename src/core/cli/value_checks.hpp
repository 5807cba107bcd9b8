// SPDX-License-Identifier: MIT
#pragma once

// The checks of single option values: whether a value can go where the run will put it (a
// request header, a request path, the address of a server), and the count of --jobs.

#include "core/util/result.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// Fails when `value` holds a control character, naming the value as `what` ("the token") and
// never echoing it: a line break would add headers of its own, and a token read from a Windows
// file ends in a carriage return.
[[nodiscard]] Result<void> check_control_characters(std::string_view value, std::string_view what);

// Fails when the Gitea server address cannot be used: only http and https carry the token, and
// a query or fragment would end up in the request path.
[[nodiscard]] Result<void> check_server_address(std::string_view giturl);

// Fails when the GitHub API address cannot be used: the GitHub token goes there, so only https,
// or http to this machine itself (for tests), and nothing that would end up in a path.
[[nodiscard]] Result<void> check_api_address(std::string_view api);

// Fails when `name` cannot be a GitHub account's name. It becomes part of a request's path, so
// nothing that could change the path (a slash, "..", a query) is let through.
[[nodiscard]] Result<void> check_account_name(std::string_view name);

// Fails when an --account or --starred value is neither a GitHub account's name
// (check_account_name) nor the web address of an account on a forge: https:// (http:// only
// for this machine), a host, a path of names, and nothing else (parse_web_address). The message
// never shows a password.
[[nodiscard]] Result<void> check_account(std::string_view value);

// Fails when the --report file is the list file, however named (a link, "./list.txt"): the
// report would overwrite it before the list is read.
[[nodiscard]] Result<void> check_report_apart_from_list(const std::optional<std::string>& report,
                                                        const std::optional<std::string>& file);

// Fails when the --report file is the regular file that standard output or standard error
// writes to (`--report /dev/stdout >log`, or another name of it): the report is emptied and
// rewritten from its start while the log appends, so each overwrites the other. A terminal,
// pipe or /dev/null has no content to overwrite and is let through.
[[nodiscard]] Result<void>
check_report_apart_from_outputs(const std::optional<std::string>& report);

// The count of --jobs: any positive whole number. Values beyond what a std::size_t holds mean
// "as many as there are entries" just as well, so they are held at its maximum, not refused.
[[nodiscard]] Result<std::size_t> parse_jobs(std::string_view text);

// What --jobs says: a fixed count, or "auto" / "auto:CEILING", which adapts the count to the
// server's load below CEILING (by default `default_ceiling`).
struct JobsSetting {
    std::size_t jobs = 0;
    bool automatic = false;
};
[[nodiscard]] Result<JobsSetting> parse_jobs_setting(std::string_view text,
                                                     std::size_t default_ceiling);

// The seconds of --wait: any whole number from 0 (ask nothing afterwards, retry nothing). Values
// above a day are held at a day, which no run waits out anyway.
[[nodiscard]] Result<std::chrono::seconds> parse_wait_seconds(std::string_view text);

// The interval of --mirror-interval: a Go duration Gitea takes, so 0 or at least its minimum of
// ten minutes, which it would check only after cloning and then fail the migration.
[[nodiscard]] Result<std::chrono::seconds> parse_mirror_interval(std::string_view text);

// The age of --leftover-age: a Go duration of at least ten minutes, Gitea's own time-out for a
// clone, so that no migration still cloning is taken for a failed one by default settings.
[[nodiscard]] Result<std::chrono::seconds> parse_leftover_age(std::string_view text);

} // namespace core

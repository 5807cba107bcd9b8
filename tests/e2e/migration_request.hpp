// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// The Gitea token every run passes with -t, unless a test wants a wrong one.
inline constexpr std::string_view TOKEN = "e2e-gitea-token";

// Absolute path of the built program.
[[nodiscard]] std::string ferolan();

// How the tests run the program: in `cwd` (so list files are named relatively), with a UTF-8
// locale (list files are decoded in the locale's character set) and a bounded run time.
[[nodiscard]] testsupport::RunOptions run_options(const std::filesystem::path& cwd);

// The partial percentages ("Ready: N%", 0 < N < 100) of a run's log, in order.
[[nodiscard]] std::vector<int>
partial_percentages(const std::vector<testsupport::LogRecord>& records);

// Member names at the top level of a JSON object, in the order of the raw bytes, repeats
// included; nothing when `body` is not a JSON object.
[[nodiscard]] std::optional<std::vector<std::string>> member_names(std::string_view body);

// What a migration request must carry besides the fixed members.
struct ExpectedForm {
    // The request target the server saw.
    std::string target = "/api/v1/repos/migrate";
    // The token of the Authorization header.
    std::string token{TOKEN};
    // `repo_owner` and `auth_token`, when the run gave a non-empty -g / -T.
    std::optional<std::string> repo_owner = std::nullopt;
    std::optional<std::string> auth_token = std::nullopt;
};

// Checks one recorded request: method, target, headers, member order, member types against
// Gitea's MigrateRepoOptions, the fixed members and the mirror interval's range.
void expect_migration_request(const testsupport::RecordedRequest& request,
                              const ExpectedForm& expected);

} // namespace e2e

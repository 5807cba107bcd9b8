// SPDX-License-Identifier: MIT
#pragma once

#include "core/repo_creator.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace security {

// Distinctive token values: nothing else in a run's output can contain them by chance.
inline constexpr std::string_view GITEA_TOKEN = "gitea-Q7vK2mX9pR4sT1";
inline constexpr std::string_view GITHUB_TOKEN = "ghp_Z3nB8cW5yL0dF6hJ";

// Absolute path of the built program.
[[nodiscard]] std::string ferolan();

// How the program is run: a UTF-8 locale, no proxy from the caller's environment (a proxy
// would take the loopback requests elsewhere) and a bounded run time.
[[nodiscard]] testsupport::RunOptions run_options(const std::filesystem::path& cwd = {});

// Options of a fake Gitea serving HTTPS with the given certificate.
[[nodiscard]] testsupport::FakeGiteaOptions tls_server(const std::filesystem::path& cert,
                                                       const std::filesystem::path& key);

// Transfer limits short enough for tests, trusting `ca_file` besides the system's store.
[[nodiscard]] core::TransferSettings trusting(const std::filesystem::path& ca_file);

// A clone URL whose repository name is `name`, so the name picks the fake server's behaviour.
[[nodiscard]] std::string clone_url(std::string_view name);

// True when `text` holds a byte that can drive a terminal: ESC, BEL, carriage return or 0x9b
// (the one-byte CSI, alone or as the tail of UTF-8 U+009B).
[[nodiscard]] bool has_terminal_control(std::string_view text);

// `text` with control bytes shown as \xNN, for readable failure messages.
[[nodiscard]] std::string visible(std::string_view text);

} // namespace security

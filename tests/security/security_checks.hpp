// SPDX-License-Identifier: MIT
#pragma once

#include "core/repo_creator.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/process_runner.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// One record of the program's log.
struct LogRecord {
    std::string level;
    std::string message;
};

// A standard output split along the log layout.
struct ParsedLog {
    std::vector<LogRecord> records;
    // Whatever follows the last record that fits the layout exactly; empty for a clean log.
    std::string rest;
};

// Splits `out` into records, each matched byte for byte against the layout
// ESC[36m dd.mm.YYYY HH:MM:SS ESC[0m | ESC[32m INFO (or ESC[31m ERROR) ESC[m | ESC[35m message
// ESC[0m LF, so only the layout's own colour sequences are taken away. A message runs to the
// first ESC[0m LF; it may span lines (server text keeps its line feeds).
[[nodiscard]] ParsedLog parse_log(std::string_view out);

// The records other than the progress monitor's "Ready: N%".
[[nodiscard]] std::vector<LogRecord> outcome_records(const ParsedLog& log);

// True when `text` holds a byte that can drive a terminal: ESC, BEL, carriage return or 0x9b
// (the one-byte CSI, alone or as the tail of UTF-8 U+009B).
[[nodiscard]] bool has_terminal_control(std::string_view text);

// `text` with control bytes shown as \xNN, for readable failure messages.
[[nodiscard]] std::string visible(std::string_view text);

} // namespace security

// SPDX-License-Identifier: MIT
#pragma once

#include "core/repo_creator.hpp"
#include "tests/support/fake_gitea.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace security {

// A GitHub token as distinctive as testsupport::TOKEN, for runs that pass -T.
inline constexpr std::string_view GITHUB_TOKEN = "ghp_Z3nB8cW5yL0dF6hJ";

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

// SPDX-License-Identifier: MIT
#include "tests/security/security_checks.hpp"

#include <array>
#include <chrono>
#include <cstdio>

namespace security {

testsupport::FakeGiteaOptions tls_server(const std::filesystem::path& cert,
                                         const std::filesystem::path& key) {
    testsupport::FakeGiteaOptions options;
    options.tls = true;
    options.cert_file = cert.string();
    options.key_file = key.string();
    return options;
}

core::TransferSettings trusting(const std::filesystem::path& ca_file) {
    core::TransferSettings settings;
    settings.connect_timeout = std::chrono::seconds(10);
    settings.total_timeout = std::chrono::seconds(60);
    settings.extra_ca_file = ca_file.string();
    return settings;
}

std::string clone_url(std::string_view name) {
    return "https://github.com/owner/" + std::string(name) + ".git";
}

bool has_terminal_control(std::string_view text) {
    return text.find_first_of("\x1b\x07\r\x9b") != std::string_view::npos;
}

std::string visible(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n') || byte >= 0x7f) {
            std::array<char, 5> escaped{};
            std::snprintf(escaped.data(), escaped.size(), "\\x%02x", byte);
            shown += escaped.data();
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace security

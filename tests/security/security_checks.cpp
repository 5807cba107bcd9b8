// SPDX-License-Identifier: MIT
#include "tests/security/security_checks.hpp"

#include <cctype>
#include <cstdio>

namespace security {
namespace {

constexpr std::string_view TIME_START = "\x1b[36m";
constexpr std::string_view TIME_END = "\x1b[0m | ";
constexpr std::string_view INFO_LEVEL = "\x1b[32mINFO\x1b[m | \x1b[35m";
constexpr std::string_view ERROR_LEVEL = "\x1b[31mERROR\x1b[m | \x1b[35m";
constexpr std::string_view MESSAGE_END = "\x1b[0m\n";
// "dd.mm.YYYY HH:MM:SS": 0 marks a digit.
constexpr std::string_view TIME_SHAPE = "00.00.0000 00:00:00";

bool is_time(std::string_view text) {
    if (text.size() != TIME_SHAPE.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (TIME_SHAPE[i] == '0' ? !digit : text[i] != TIME_SHAPE[i]) {
            return false;
        }
    }
    return true;
}

// Consumes `prefix` from the front of `text` when it is there.
bool take(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) {
        return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

} // namespace

std::string ferolan() {
    return FEROLAN_BINARY;
}

testsupport::RunOptions run_options(const std::filesystem::path& cwd) {
    testsupport::RunOptions options;
    options.cwd = cwd;
    options.env = {
        {"LC_ALL", "C.UTF-8"},         {"http_proxy", std::nullopt}, {"https_proxy", std::nullopt},
        {"HTTPS_PROXY", std::nullopt}, {"all_proxy", std::nullopt},  {"ALL_PROXY", std::nullopt},
    };
    options.timeout = std::chrono::seconds(120);
    return options;
}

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

ParsedLog parse_log(std::string_view out) {
    ParsedLog log;
    std::string_view rest = out;
    while (!rest.empty()) {
        std::string_view record = rest;
        if (!take(record, TIME_START) || !is_time(record.substr(0, TIME_SHAPE.size()))) {
            break;
        }
        record.remove_prefix(TIME_SHAPE.size());
        if (!take(record, TIME_END)) {
            break;
        }
        std::string level;
        if (take(record, INFO_LEVEL)) {
            level = "INFO";
        } else if (take(record, ERROR_LEVEL)) {
            level = "ERROR";
        } else {
            break;
        }
        const std::size_t end = record.find(MESSAGE_END);
        if (end == std::string_view::npos) {
            break;
        }
        log.records.push_back({level, std::string(record.substr(0, end))});
        rest = record.substr(end + MESSAGE_END.size());
    }
    log.rest = std::string(rest);
    return log;
}

std::vector<LogRecord> outcome_records(const ParsedLog& log) {
    std::vector<LogRecord> outcomes;
    for (const LogRecord& record : log.records) {
        const bool progress = record.level == "INFO" && record.message.starts_with("Ready: ") &&
                              record.message.ends_with("%");
        if (!progress) {
            outcomes.push_back(record);
        }
    }
    return outcomes;
}

bool has_terminal_control(std::string_view text) {
    return text.find_first_of("\x1b\x07\r\x9b") != std::string_view::npos;
}

std::string visible(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n') || byte >= 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace security

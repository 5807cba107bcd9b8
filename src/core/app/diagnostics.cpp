// SPDX-License-Identifier: MIT
#include "core/app/diagnostics.hpp"

#include <cstdio>
#include <new>
#include <utility>

namespace core {
namespace {

constexpr std::string_view PROGRAM = "ferolan: ";
constexpr std::string_view WARNING = "warning: ";
constexpr std::string_view ERROR = "error: ";

void write_now(std::string_view text) noexcept {
    // An empty view may hold no pointer at all, which fwrite must not be given.
    if (!text.empty()) {
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
}

std::string line_of(std::string_view label, std::string_view message) {
    std::string line;
    line.reserve(PROGRAM.size() + label.size() + message.size() + 1);
    line.append(PROGRAM).append(label).append(message).push_back('\n');
    return line;
}

} // namespace

std::string warning_line(std::string_view message) {
    return line_of(WARNING, message);
}

std::string error_line(std::string_view message) {
    return line_of(ERROR, message);
}

std::string notice_line(std::string_view message) {
    return line_of({}, message);
}

void StandardError::warning(std::string_view message) const noexcept {
    say(WARNING, message);
}

void StandardError::error(std::string_view message) const noexcept {
    say(ERROR, message);
}

void StandardError::notice(std::string_view message) const noexcept {
    say({}, message);
}

void StandardError::say(std::string_view label, std::string_view message) const noexcept {
    if (thread_ == nullptr) {
        // One line, though written in parts.
        ::flockfile(stderr);
        for (const std::string_view part : {PROGRAM, label, message, std::string_view("\n")}) {
            write_now(part);
        }
        std::fflush(stderr);
        ::funlockfile(stderr);
        return;
    }
    try {
        write(line_of(label, message));
    } catch (const std::bad_alloc&) {
        // Lost, as a line on a full disk would be; the exit status still tells.
    }
}

void StandardError::write(std::string text) const noexcept {
    if (text.empty()) {
        return;
    }
    if (thread_ == nullptr) {
        write_now(text);
        std::fflush(stderr);
        return;
    }
    try {
        static_cast<void>(thread_->post([text = std::move(text)] {
            write_now(text);
            std::fflush(stderr);
        }));
    } catch (const std::bad_alloc&) {
        // Lost, as a line on a full disk would be; the exit status still tells.
    }
}

} // namespace core

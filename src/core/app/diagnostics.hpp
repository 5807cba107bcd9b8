// SPDX-License-Identifier: MIT
#pragma once

// StandardError and the lines ferolan says on standard error: "ferolan: warning: …",
// "ferolan: error: …" and its notices, the program's name before them spelt here alone.

#include "core/run/output_thread.hpp"

#include <string>
#include <string_view>

namespace core {

// "ferolan: warning: MESSAGE" and a line feed.
[[nodiscard]] std::string warning_line(std::string_view message);
// "ferolan: error: MESSAGE" and a line feed.
[[nodiscard]] std::string error_line(std::string_view message);
// "ferolan: MESSAGE" and a line feed: what the run is doing (waiting out a rate limit,
// stopping), neither a warning nor an error.
[[nodiscard]] std::string notice_line(std::string_view message);

// Standard error as the run writes it: at once, or through an OutputThread, in the order
// written, so that the caller never waits for a reader that has stalled (the signal thread must
// not). Each write is flushed. Copyable; safe from any thread.
class StandardError {
public:
    // Writes at once.
    StandardError() noexcept = default;
    // Writes through `thread`, which must outlive every copy.
    explicit StandardError(OutputThread& thread) noexcept : thread_(&thread) {}

    // The line of warning_line, error_line or notice_line. At once, nothing is allocated: the
    // error that ends a run may be that memory ran out.
    void warning(std::string_view message) const noexcept;
    void error(std::string_view message) const noexcept;
    void notice(std::string_view message) const noexcept;
    // `text` as it is (the summary, the warnings of a dry run); nothing when it is empty. A text
    // memory does not suffice to hand to the thread is lost, as a line on a full disk would be.
    void write(std::string text) const noexcept;

private:
    // "ferolan: ", `label` (may be empty), `message` and a line feed.
    void say(std::string_view label, std::string_view message) const noexcept;

    OutputThread* thread_ = nullptr;
};

} // namespace core

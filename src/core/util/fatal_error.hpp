// SPDX-License-Identifier: MIT
#pragma once

// FatalError: a fault that ends the run. Thrown where it is found, caught once in main, which
// writes "ferolan: error: MESSAGE" to standard error and exits with its status.
// value_or_fatal: the value of a Result whose failure ends the run.

#include "core/util/result.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace core {

class FatalError : public std::runtime_error {
public:
    explicit FatalError(const std::string& message, int status = 1)
        : std::runtime_error(message), status_(status) {}

    // The exit status of the run it ends.
    [[nodiscard]] int status() const noexcept { return status_; }

private:
    int status_;
};

// The value of `result`; when it failed, throws a FatalError with its message followed by
// `suffix` (what the failure means for the run, as "; nothing was sent").
template <typename T>
[[nodiscard]] T value_or_fatal(Result<T> result, std::string_view suffix = {}) {
    if (!result) {
        throw FatalError(std::move(result).error().message + std::string(suffix));
    }
    return std::move(result).value();
}

// The same for a Result without a value: returns when it succeeded.
inline void value_or_fatal(Result<void> result, std::string_view suffix = {}) {
    if (!result) {
        throw FatalError(std::move(result).error().message + std::string(suffix));
    }
}

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// FatalError: a fault that ends the run. Thrown where it is found, caught once in main, which
// writes "ferolan: error: MESSAGE" to standard error and exits with its status.

#include <stdexcept>
#include <string>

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

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/unique_fd.hpp"

#include <string>

namespace testsupport {

// Binds the TCP socket `fd` to 127.0.0.1 on a port the kernel picks and returns that port.
// Throws std::system_error when binding fails.
int bind_loopback(int fd);

// A loopback port that refuses connections: bound, so nobody else can take it while the test
// runs, but never listening. Throws std::system_error when no socket can be bound.
class RefusingPort {
public:
    RefusingPort();

    // The bound port.
    [[nodiscard]] int port() const noexcept { return port_; }
    // "http://127.0.0.1:PORT".
    [[nodiscard]] std::string base_url() const;

private:
    UniqueFd socket_;
    int port_;
};

} // namespace testsupport

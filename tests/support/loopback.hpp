// SPDX-License-Identifier: MIT
#pragma once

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
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    ~RefusingPort();

    // The bound port.
    [[nodiscard]] int port() const noexcept { return port_; }
    // "http://127.0.0.1:PORT".
    [[nodiscard]] std::string base_url() const;

private:
    int fd_;
    int port_;
};

} // namespace testsupport

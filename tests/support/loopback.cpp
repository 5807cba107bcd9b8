// SPDX-License-Identifier: MIT
#include "tests/support/loopback.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>

namespace testsupport {

// Reserves loopback ports: binding with port 0 lets the kernel choose, and RefusingPort keeps its
// bound socket to hold the port.
int bind_loopback(int fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* const generic = reinterpret_cast<sockaddr*>(&address);
    // A negative fd skips both calls, so errno still tells why RefusingPort's socket() failed.
    if (fd < 0 || ::bind(fd, generic, length) != 0 || ::getsockname(fd, generic, &length) != 0) {
        throw std::system_error(errno, std::generic_category(), "bind to a loopback port");
    }
    return ntohs(address.sin_port);
}

// Relies on socket_ being declared before port_, since members initialise in that order.
RefusingPort::RefusingPort()
    : socket_(::socket(AF_INET, SOCK_STREAM, 0)), port_(bind_loopback(socket_.get())) {}

std::string RefusingPort::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

} // namespace testsupport

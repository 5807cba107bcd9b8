// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/unique_fd.hpp"

#include <memory>
#include <string>

namespace httplib {
class Server;
struct Request;
} // namespace httplib

namespace testsupport {

// Where and how a test server listens.
struct HttpTestServerOptions {
    // Serve HTTPS with cert_file and key_file (PEM) instead of plain HTTP.
    bool tls = false;
    std::string cert_file;
    std::string key_file;
    // Loopback IPv4 address to bind; the port is always chosen by the kernel.
    std::string bind_address = "127.0.0.1";
    // Handler threads: each open connection, even an idle keep-alive one, holds one.
    int worker_threads = 8;
};

// An httplib server of the test servers on a loopback port of the kernel's choice, listening on
// a thread of its own. Routes are installed on routes() before start(). Single use.
class HttpTestServer {
public:
    // `name` ("fake gitea") heads the messages of what it throws. Throws std::runtime_error
    // when the certificate cannot be loaded.
    HttpTestServer(std::string name, const HttpTestServerOptions& options);
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;
    // Stops the server if it is running.
    ~HttpTestServer();

    [[nodiscard]] httplib::Server& routes() noexcept { return *server_; }

    // Binds, then returns once the server accepts connections; throws std::runtime_error when
    // it cannot. port() and base_url() are set before any handler runs.
    void start();
    // Returns once every thread of the server is gone, shutting connections that sit idle in a
    // keep-alive wait so that this takes no longer than the handlers still running. The port
    // stays bound, refusing connections, until the server is destroyed: a test that stops its
    // server while ferolan still sends to it must not reach another test's server there.
    void stop();

    [[nodiscard]] int port() const noexcept { return port_; }
    // "http://ADDRESS:PORT" or "https://…" (no trailing slash).
    [[nodiscard]] const std::string& base_url() const noexcept { return base_url_; }

private:
    struct Listener;

    std::string name_;
    HttpTestServerOptions options_;
    std::unique_ptr<httplib::Server> server_;
    std::unique_ptr<Listener> listener_;
    int port_ = 0;
    std::string base_url_;
    // After stop(): bound to the port, never listening.
    UniqueFd refusing_;
};

// Closes the connection `request` came on, so that its client gets no byte of a reply. httplib
// hands a handler no socket, so a plain connection is found among the process's descriptors.
void drop_connection_of(const httplib::Request& request);

} // namespace testsupport

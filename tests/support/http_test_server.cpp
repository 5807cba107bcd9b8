// SPDX-License-Identifier: MIT
#include "tests/support/http_test_server.hpp"

#include <arpa/inet.h>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include <httplib.h>
#include <openssl/ssl.h>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// One end of a TCP connection; the servers bind only IPv4 loopback addresses.
struct Endpoint {
    in_addr_t address = 0;
    int port = 0;
    bool operator==(const Endpoint&) const = default;
};

std::optional<Endpoint> endpoint_of(int fd, bool peer) {
    sockaddr_in in{};
    socklen_t length = sizeof in;
    auto* any = reinterpret_cast<sockaddr*>(&in);
    if ((peer ? ::getpeername(fd, any, &length) : ::getsockname(fd, any, &length)) != 0 ||
        in.sin_family != AF_INET) {
        return std::nullopt;
    }
    return Endpoint{in.sin_addr.s_addr, ntohs(in.sin_port)};
}

Endpoint endpoint(const std::string& address, int port) {
    in_addr parsed{};
    ::inet_pton(AF_INET, address.c_str(), &parsed);
    return {parsed.s_addr, port};
}

// This process's connected sockets whose own end is `local` (and, given `peer`, whose other
// end is that).
std::vector<int> connections_at(Endpoint local, std::optional<Endpoint> peer = std::nullopt) {
    std::vector<int> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
        const std::string name = entry.path().filename().string();
        int fd = -1;
        std::from_chars(name.data(), name.data() + name.size(), fd);
        const auto remote = endpoint_of(fd, true); // none for the listening socket
        if (fd >= 0 && endpoint_of(fd, false) == local && remote && (!peer || remote == peer)) {
            found.push_back(fd);
        }
    }
    return found;
}

// A socket bound to `address`:`port` that never listens, so that connections there are refused
// and the kernel gives the port to no other socket; none when it cannot be bound. The server's
// closed connections may linger on the port, which SO_REUSEPORT (httplib's, inherited by them)
// lets the bind pass.
UniqueFd refusing_socket(const std::string& address, int port) {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(static_cast<std::uint16_t>(port));
    const int reuse = 1;
    if (!socket.valid() || ::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
        ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEPORT, &reuse, sizeof reuse) != 0 ||
        ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
        return {};
    }
    return socket;
}

} // namespace

// The thread that runs the server, and whether it has ended.
struct HttpTestServer::Listener {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable ended_signal;
    bool ended = false;
    bool stopped = false;
};

HttpTestServer::HttpTestServer(std::string name, const HttpTestServerOptions& options)
    : name_(std::move(name)), options_(options),
      server_(options.tls ? std::make_unique<httplib::SSLServer>(options.cert_file.c_str(),
                                                                 options.key_file.c_str())
                          : std::make_unique<httplib::Server>()) {
    if (!server_->is_valid()) {
        throw std::runtime_error(name_ + ": cannot load certificate " + options.cert_file +
                                 " / key " + options.key_file);
    }
    const auto threads = static_cast<std::size_t>(std::max(1, options.worker_threads));
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Headers and body go out in separate writes; without TCP_NODELAY, Nagle plus the peer's
    // delayed ACK stalls every reply by ~40 ms. Real servers set it too.
    server_->set_tcp_nodelay(true);
}

HttpTestServer::~HttpTestServer() {
    stop();
}

void HttpTestServer::start() {
    if (listener_) {
        throw std::logic_error(name_ + ": started twice");
    }
    // A write to a connection the client closed must fail, not kill the test process;
    // OpenSSL writes to sockets without MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
    port_ = server_->bind_to_any_port(options_.bind_address);
    if (port_ <= 0) {
        throw std::runtime_error(name_ + ": cannot bind " + options_.bind_address);
    }
    base_url_ = std::string(options_.tls ? "https" : "http") + "://" + options_.bind_address + ":" +
                std::to_string(port_);
    listener_ = std::make_unique<Listener>();
    // Made after the port and base URL are set, so every handler thread sees them.
    listener_->thread = std::thread([this] {
        server_->listen_after_bind();
        {
            const std::scoped_lock lock(listener_->mutex);
            listener_->ended = true;
        }
        listener_->ended_signal.notify_all();
    });
    {
        std::unique_lock lock(listener_->mutex);
        while (!server_->is_running() && !listener_->ended) {
            listener_->ended_signal.wait_for(lock, 1ms);
        }
    }
    if (!server_->is_running()) {
        stop();
        throw std::runtime_error(name_ + ": server did not start listening");
    }
}

void HttpTestServer::stop() {
    if (!listener_ || listener_->stopped) {
        return;
    }
    listener_->stopped = true;
    server_->stop();
    // httplib joins its workers before listen returns, and a worker may sit in an idle
    // keep-alive wait for seconds: shut such connections under it. The listening socket is
    // closed by now, so only this server's accepted connections match.
    const Endpoint local = endpoint(options_.bind_address, port_);
    std::unique_lock lock(listener_->mutex);
    while (!listener_->ended_signal.wait_for(lock, 100ms, [&] { return listener_->ended; })) {
        lock.unlock();
        for (const int fd : connections_at(local)) {
            ::shutdown(fd, SHUT_RDWR);
        }
        lock.lock();
    }
    lock.unlock();
    listener_->thread.join();
    refusing_ = refusing_socket(options_.bind_address, port_);
}

void drop_connection_of(const httplib::Request& request) {
    if (request.ssl != nullptr) {
        ::shutdown(SSL_get_fd(request.ssl), SHUT_RDWR);
        return;
    }
    for (const int fd : connections_at(endpoint(request.local_addr, request.local_port),
                                       endpoint(request.remote_addr, request.remote_port))) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

} // namespace testsupport

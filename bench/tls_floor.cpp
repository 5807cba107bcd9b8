// SPDX-License-Identifier: MIT
// tls-floor: the least a migration request on a connection of its own can cost, as the
// reference bench/compare.py measures ferolan against. J threads each take the next address of
// a list file, connect, do a TLS handshake that verifies the chain against the system's hashed
// certificate directory and the certificate against the host, send one POST with ferolan's
// headers and body, read the reply and close. Plain http skips the handshake.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace {

constexpr std::string_view USAGE =
    "usage: tls-floor [--resume] [--context-per-connection] -t TOKEN -l BASE_URL -j J -f LIST\n"
    "  --resume                  connections resume the TLS session of an earlier one\n"
    "  --context-per-connection  a new SSL_CTX for every connection, as libcurl 7.88 makes\n";
// Client loads this directory if it exists and the bundle file below otherwise. A directory is
// searched by subject hash when a chain is verified, whereas the bundle is parsed whole at start.
constexpr const char* SYSTEM_CA_PATH = "/etc/ssl/certs";
constexpr const char* SYSTEM_CA_FILE = "/etc/ssl/certs/ca-certificates.crt";

// One stateless deleter serves four handle types, since overload resolution picks the matching
// free function. Each of these calls drops one reference, so a store or session that OpenSSL still
// uses outlives its unique_ptr here.
struct SslFree {
    void operator()(SSL_CTX* context) const noexcept { SSL_CTX_free(context); }
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
    void operator()(SSL_SESSION* session) const noexcept { SSL_SESSION_free(session); }
    void operator()(X509_STORE* store) const noexcept { X509_STORE_free(store); }
};
using Context = std::unique_ptr<SSL_CTX, SslFree>;
using Connection = std::unique_ptr<SSL, SslFree>;
using Session = std::unique_ptr<SSL_SESSION, SslFree>;
using Store = std::unique_ptr<X509_STORE, SslFree>;

// Owns one descriptor and closes it on every way out of Client::send, exceptions included. It
// takes a negative value too, so the result of ::socket can be wrapped first and tested
// afterwards.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    [[nodiscard]] int get() const noexcept { return fd_; }

private:
    int fd_;
};

struct Options {
    std::string token;
    std::string base_url;
    std::filesystem::path list;
    unsigned jobs = 10;
    bool resume = false;
    bool context_per_connection = false;
};

// The server as resolved once before the threads start; every connection then reuses the address,
// so no name lookup is repeated per request.
struct Target {
    bool tls = false;
    std::string host;
    std::string host_header;
    sockaddr_storage address{};
    socklen_t address_length = 0;
    bool host_is_ip = false;
};

// Takes the oldest entry off OpenSSL's error queue, which is kept per thread, so it must run on
// the thread whose call failed. With an empty queue the text is `what` alone.
std::string openssl_error(const std::string& what) {
    const unsigned long code = ERR_get_error();
    std::string text = what;
    if (code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        text += ": ";
        text += reason;
    }
    return text;
}

Options parse(int argc, char** argv) {
    Options options;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Steps the loop's own `i`, so the value is not read again as an option: for `-j 4` at i =
        // 0 it returns args[1] and leaves i at 1, and the loop goes on at 2.
        const auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) {
                throw std::invalid_argument(std::string(arg) + " needs a value");
            }
            return std::string(args[++i]);
        };
        if (arg == "--resume") {
            options.resume = true;
        } else if (arg == "--context-per-connection") {
            options.context_per_connection = true;
        } else if (arg == "-t") {
            options.token = value();
        } else if (arg == "-l") {
            options.base_url = value();
        } else if (arg == "-f") {
            options.list = value();
        } else if (arg == "-j") {
            const std::string jobs = value();
            const auto [end, error] =
                std::from_chars(jobs.data(), jobs.data() + jobs.size(), options.jobs);
            // The end check refuses trailing text such as "8x", which from_chars alone would
            // accept as 8. Zero is refused because no thread would start and the run would report
            // success without sending anything.
            if (error != std::errc() || end != jobs.data() + jobs.size() || options.jobs == 0) {
                throw std::invalid_argument("-j needs a positive number");
            }
        } else {
            throw std::invalid_argument("unknown argument " + std::string(arg));
        }
    }
    if (options.token.empty() || options.base_url.empty() || options.list.empty()) {
        throw std::invalid_argument("-t, -l and -f are required");
    }
    return options;
}

Target resolve(const std::string& base_url) {
    Target target;
    std::string_view rest = base_url;
    if (rest.starts_with("https://")) {
        target.tls = true;
        rest.remove_prefix(8);
    } else if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
    } else {
        throw std::invalid_argument("the base URL must be http:// or https://");
    }
    // Without a slash, find returns npos and substr keeps the whole rest.
    rest = rest.substr(0, rest.find('/'));
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
        throw std::invalid_argument("the base URL needs a port");
    }
    target.host = std::string(rest.substr(0, colon));
    target.host_header = std::string(rest);
    const std::string port(rest.substr(colon + 1));
    in_addr ip{};
    // Recognises IPv4 literals only. The result decides in expect_host whether the certificate is
    // matched by address or by name.
    target.host_is_ip = ::inet_pton(AF_INET, target.host.c_str(), &ip) == 1;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
        throw std::runtime_error("cannot resolve " + target.host);
    }
    // Only the first address found is used, with no fallback to the others. It is copied because
    // freeaddrinfo releases the list it lies in; sockaddr_storage has room for either address
    // family.
    std::memcpy(&target.address, found->ai_addr, found->ai_addrlen);
    target.address_length = found->ai_addrlen;
    ::freeaddrinfo(found);
    return target;
}

std::vector<std::string> read_list(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::vector<std::string> urls;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            urls.push_back(line);
        }
    }
    return urls;
}

std::string json_string(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
            // there, compare below 0x20 and be escaped as a control character.
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // An escape takes six characters and the terminating null, so eight bytes are enough.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

// ferolan's request for `url`, header for header (what libcurl adds included) and its body.
std::string migration_request(const Target& target, const std::string& token,
                              const std::string& url, std::size_t index) {
    // Without a slash, rfind returns npos, and adding 1 wraps to 0, which keeps the whole URL as
    // the name.
    std::string name = url.substr(url.rfind('/') + 1);
    // Removes each ".git" found, not just a suffix: "my.github.io" becomes "myhub.io". The search
    // resumes where the text was cut, so "a.git.git" shrinks to "a.git" and then to "a".
    for (std::size_t at = 0; (at = name.find(".git", at)) != std::string::npos;) {
        name.erase(at, 4);
    }
    // The interval depends on the position in the list and runs from 120 to 580 hours: index 0
    // gives 120h, index 460 gives 580h and index 461 gives 120h again.
    const std::string body =
        "{\"repo_name\":" + json_string(name) +
        ",\"wiki\":true,\"private\":false,\"mirror_interval\":\"" +
        std::to_string(120 + index % 461) +
        "h0m0s\",\"mirror\":true,\"lfs\":true,\"clone_addr\":" + json_string(url) + "}";
    // Content-Length is taken from the finished body, so it counts bytes after the JSON escaping.
    return "POST /api/v1/repos/migrate HTTP/1.1\r\nHost: " + target.host_header +
           "\r\nAccept: */*\r\nAuthorization: token " + token +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The status of a complete HTTP/1.1 reply in `reply`, or nothing while more is to come.
std::optional<int> complete_reply_status(const std::string& reply) {
    const std::size_t head_end = reply.find("\r\n\r\n");
    // Twelve bytes are the least that hold the status: in "HTTP/1.1 201" the code sits at offsets
    // 9 to 11, which are read below without another check.
    if (head_end == std::string::npos || reply.size() < 12) {
        return std::nullopt;
    }
    std::size_t length = 0;
    // Starts after the status line. The last header's line end is head_end itself, so `line` then
    // becomes head_end + 2 and the loop stops. A reply without headers starts there and skips the
    // loop.
    for (std::size_t line = reply.find("\r\n") + 2; line < head_end;) {
        const std::size_t end = reply.find("\r\n", line);
        const std::string_view header(reply.data() + line, end - line);
        constexpr std::string_view name = "content-length:";
        // Header names ignore case in HTTP, hence strncasecmp. The size test comes first so that
        // the comparison stays inside this header.
        if (header.size() > name.size() &&
            ::strncasecmp(header.data(), name.data(), name.size()) == 0) {
            std::string_view number = header.substr(name.size());
            number.remove_prefix(number.find_first_not_of(' '));
            std::from_chars(number.data(), number.data() + number.size(), length);
        }
        line = end + 2;
    }
    // The head, its four-byte blank line and the body must all be there: with head_end at 60 and a
    // length of 100, the reply is complete at 164 bytes. Without a Content-Length, `length` stays
    // 0 and the end of the head completes it.
    if (reply.size() < head_end + 4 + length) {
        return std::nullopt;
    }
    int status = 0;
    std::from_chars(reply.data() + 9, reply.data() + 12, status);
    return status;
}

// What all connections share: the trust store, one context unless each makes its own, and
// the last TLS session for resuming.
class Client {
public:
    // Keeps a reference to `options`, which must outlive the client, but a copy of `target`. The
    // trust store is loaded before make_context runs, because every context is given that store.
    Client(const Options& options, Target target)
        : options_(options), target_(std::move(target)), store_(X509_STORE_new()) {
        std::error_code error;
        if (!store_ || (std::filesystem::is_directory(SYSTEM_CA_PATH, error)
                            ? X509_STORE_load_path(store_.get(), SYSTEM_CA_PATH)
                            : X509_STORE_load_file(store_.get(), SYSTEM_CA_FILE)) != 1) {
            throw std::runtime_error(openssl_error("cannot set up the trust store"));
        }
        if (!options_.context_per_connection) {
            context_ = make_context();
        }
    }

    // Sends `request` on a connection of its own; returns the reply's status.
    int send(const std::string& request) {
        // Declared before the TLS objects, so it is destroyed after them: the connection is freed
        // first and the descriptor closed last. SSL_set_fd leaves closing the descriptor to its
        // owner.
        const Socket socket(::socket(target_.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int yes = 1;
        if (socket.get() < 0 ||
            ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes) != 0 ||
            ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target_.address),
                      target_.address_length) != 0) {
            throw std::runtime_error(std::string("cannot connect: ") + std::strerror(errno));
        }
        if (!target_.tls) {
            return exchange_plain(socket.get(), request);
        }
        // Empty unless each connection makes its own context; the shared one is used then.
        // Building it here puts its cost into every request, while the loaded store is still
        // shared.
        const Context own = options_.context_per_connection ? make_context() : Context();
        const Connection ssl(SSL_new(own ? own.get() : context_.get()));
        if (!ssl || SSL_set_fd(ssl.get(), socket.get()) != 1 || !expect_host(ssl.get())) {
            throw std::runtime_error(openssl_error("cannot set up the connection"));
        }
        // Must come before SSL_connect, which offers the session. SSL_set_session takes a
        // reference of its own, so the lock can go before the handshake and another thread may
        // replace session_ meanwhile.
        if (options_.resume) {
            const std::lock_guard lock(session_lock_);
            if (session_) {
                SSL_set_session(ssl.get(), session_.get());
            }
        }
        // A chain that does not verify or a certificate for another host also fails here, before
        // the request and its token are sent.
        if (SSL_connect(ssl.get()) != 1) {
            throw std::runtime_error(openssl_error("handshake failed"));
        }
        // Counts what the server really accepted, not what was offered. Connections that start
        // before the first reply has been stored find no session and do a full handshake.
        if (SSL_session_reused(ssl.get()) == 1) {
            resumed_.fetch_add(1, std::memory_order_relaxed);
        }
        const int status = exchange_tls(ssl.get(), request);
        if (options_.resume) {
            // Read after the reply, so the session holds the server's newest ticket.
            Session latest(SSL_get1_session(ssl.get()));
            // A session that cannot be resumed is dropped and the stored one kept. With several
            // threads, the last to finish a reply sets the session that later connections offer.
            if (latest && SSL_SESSION_is_resumable(latest.get()) == 1) {
                const std::lock_guard lock(session_lock_);
                session_ = std::move(latest);
            }
        }
        // Sends the closing alert without waiting for the server's; the socket is closed on
        // return.
        SSL_shutdown(ssl.get());
        return status;
    }

    [[nodiscard]] unsigned long resumed() const noexcept { return resumed_.load(); }

private:
    // Reads only store_ and changes no member, so threads can call it at once when every
    // connection makes its own context.
    Context make_context() const {
        Context context(SSL_CTX_new(TLS_client_method()));
        if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) {
            throw std::runtime_error(openssl_error("cannot make a TLS context"));
        }
        // The set1 form adds a reference, so contexts share the one loaded store and each can be
        // freed on its own.
        SSL_CTX_set1_cert_store(context.get(), store_.get());
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        // As libcurl does: a trusted intermediate is enough.
        X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(context.get()), X509_V_FLAG_PARTIAL_CHAIN);
        return context;
    }

    // Sets what the certificate must match, which chain verification alone does not check. Names
    // also go into the server name extension; addresses do not, as that extension carries host
    // names only.
    bool expect_host(SSL* ssl) const {
        if (target_.host_is_ip) {
            return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target_.host.c_str()) == 1;
        }
        // SSL_set_tlsext_host_name, without the macro's C cast.
        return SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                        const_cast<char*>(target_.host.c_str())) == 1 &&
               SSL_set1_host(ssl, target_.host.c_str()) == 1;
    }

    static int exchange_plain(int fd, const std::string& request) {
        // send may take only part of the request, so the loop goes on from what was accepted.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the whole process.
        for (std::size_t sent = 0; sent < request.size();) {
            const ssize_t n =
                ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                throw std::runtime_error("cannot send the request");
            }
            sent += static_cast<std::size_t>(n);
        }
        std::string reply;
        char buffer[16384];
        while (true) {
            // Tested before each read: once the reply is complete, another recv on a connection
            // the server keeps open would block.
            if (const auto status = complete_reply_status(reply)) {
                return *status;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                throw std::runtime_error("the reply was cut off");
            }
            reply.append(buffer, static_cast<std::size_t>(n));
        }
    }

    static int exchange_tls(SSL* ssl, const std::string& request) {
        std::size_t sent = 0;
        // On a blocking socket, without partial writes enabled, one call writes the whole request,
        // so no loop like the one in exchange_plain is needed.
        if (SSL_write_ex(ssl, request.data(), request.size(), &sent) != 1 ||
            sent != request.size()) {
            throw std::runtime_error(openssl_error("cannot send the request"));
        }
        std::string reply;
        char buffer[16384];
        while (true) {
            if (const auto status = complete_reply_status(reply)) {
                return *status;
            }
            std::size_t n = 0;
            if (SSL_read_ex(ssl, buffer, sizeof buffer, &n) != 1) {
                throw std::runtime_error(openssl_error("the reply was cut off"));
            }
            reply.append(buffer, n);
        }
    }

    const Options& options_;
    Target target_;
    Store store_;
    // Stays null with --context-per-connection.
    Context context_;
    // Guards session_ alone; it is held for the handover, never during network traffic.
    std::mutex session_lock_;
    Session session_;
    std::atomic<unsigned long> resumed_{0};
};

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse(argc, argv);
        const std::vector<std::string> urls = read_list(options.list);
        Target target = resolve(options.base_url);
        const std::string token = options.token;
        Client client(options, target);

        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> created{0};
        std::atomic<std::size_t> failed{0};
        {
            // The inner block ends by destroying the jthreads, which joins them, so the counters
            // are final before they are printed.
            std::vector<std::jthread> threads;
            for (unsigned j = 0; j < options.jobs; ++j) {
                threads.emplace_back([&] {
                    // fetch_add hands each index to one thread. Every thread overshoots once
                    // before it stops: with 3 URLs and 2 threads, `next` ends at 5.
                    for (std::size_t i; (i = next.fetch_add(1)) < urls.size();) {
                        // Caught per request, so one failure is counted and the thread takes the
                        // next URL. An exception leaving the thread function would terminate the
                        // process.
                        try {
                            const int status =
                                client.send(migration_request(target, token, urls[i], i));
                            (status == 201 ? created : failed).fetch_add(1);
                        } catch (const std::exception& error) {
                            failed.fetch_add(1);
                            std::fprintf(stderr, "tls-floor: %s: %s\n", urls[i].c_str(),
                                         error.what());
                        }
                    }
                });
            }
        }
        std::printf("tls-floor: %zu created, %zu failed, %lu handshakes resumed\n", created.load(),
                    failed.load(), client.resumed());
        // A status other than 201 counts as failed too, so 0 means that every listed repository
        // was created.
        return failed.load() == 0 ? 0 : 1;
    } catch (const std::invalid_argument& error) {
        // Bad arguments end with status 2 and the usage text, including a base URL that resolve
        // cannot split; other errors end with 1.
        std::fprintf(stderr, "tls-floor: %s\n%.*s", error.what(), static_cast<int>(USAGE.size()),
                     USAGE.data());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tls-floor: %s\n", error.what());
        return 1;
    }
}

// SPDX-License-Identifier: MIT
#include "core/net/curl_handle.hpp"
#include "core/repo_creator.hpp"
#include "tests/security/security_checks.hpp"
#include "tests/support/expected_records.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/record_checks.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"
#include "tests/support/unique_fd.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

const std::string TOKEN{testsupport::TOKEN};

// Sends one migration request in-process and returns its outcome.
core::Outcome migrate(const std::string& base_url, const std::string& url,
                      const core::TransferSettings& settings) {
    const core::CurlGlobal curl;
    const core::RepositoryCreator sut(base_url, {{"Authorization", "token " + TOKEN}}, settings);
    return sut.create_repository_mirror(url, std::nullopt, std::nullopt);
}

// A TLS server that takes one handshake attempt, notes the protocols the client offered in
// ALPN (choosing none of them) and closes the connection without a reply.
class OneHandshakeServer {
public:
    enum class Versions { current, only_tls_1_1 };

    OneHandshakeServer(const std::filesystem::path& cert, const std::filesystem::path& key,
                       Versions versions)
        : context_(SSL_CTX_new(TLS_server_method())), listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (!context_ || SSL_CTX_use_certificate_chain_file(context_.get(), cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_.get(), key.c_str(), SSL_FILETYPE_PEM) != 1 ||
            (versions == Versions::only_tls_1_1 && !speak_only_tls_1_1(context_.get()))) {
            throw std::runtime_error("cannot set up the TLS server");
        }
        SSL_CTX_set_alpn_select_cb(context_.get(), &OneHandshakeServer::note_offer, this);
        port_ = testsupport::bind_loopback(listener_.get());
        if (::listen(listener_.get(), 4) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        thread_ = std::thread([this] { serve_one(); });
    }
    OneHandshakeServer(const OneHandshakeServer&) = delete;
    OneHandshakeServer& operator=(const OneHandshakeServer&) = delete;
    ~OneHandshakeServer() { finish(); }

    [[nodiscard]] std::string base_url() const {
        return "https://127.0.0.1:" + std::to_string(port_);
    }
    // Waits until the one attempt has been handled (or none came within 30 s).
    void finish() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // A client connected and a handshake was tried; call after finish().
    [[nodiscard]] bool contacted() const { return contacted_; }
    // That handshake completed; call after finish().
    [[nodiscard]] bool handshake_done() const { return handshake_done_; }
    // The protocols the client offered in ALPN, in its order; call after finish().
    [[nodiscard]] const Strings& offered_protocols() const { return offered_; }

private:
    struct SslFree {
        void operator()(SSL_CTX* context) const noexcept { SSL_CTX_free(context); }
        void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
    };

    // Security level 0, or OpenSSL 3 refuses to offer TLS 1.1 at all.
    static bool speak_only_tls_1_1(SSL_CTX* context) {
        return SSL_CTX_set_min_proto_version(context, TLS1_VERSION) == 1 &&
               SSL_CTX_set_max_proto_version(context, TLS1_1_VERSION) == 1 &&
               SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0") == 1;
    }

    // ALPN's list: each name after its one-byte length.
    static int note_offer(SSL* /*ssl*/, const unsigned char** /*out*/, unsigned char* /*outlen*/,
                          const unsigned char* in, unsigned int inlen, void* self) {
        auto* server = static_cast<OneHandshakeServer*>(self);
        for (unsigned int i = 0; i < inlen; i += 1U + in[i]) {
            const auto length = std::min<unsigned int>(in[i], inlen - i - 1);
            server->offered_.emplace_back(reinterpret_cast<const char*>(in + i + 1), length);
        }
        return SSL_TLSEXT_ERR_NOACK;
    }

    void serve_one() {
        pollfd waiting{listener_.get(), POLLIN, 0};
        if (::poll(&waiting, 1, 30'000) != 1) {
            return;
        }
        const testsupport::UniqueFd connection(::accept(listener_.get(), nullptr, nullptr));
        if (!connection.valid()) {
            return;
        }
        contacted_ = true;
        const std::unique_ptr<SSL, SslFree> ssl(SSL_new(context_.get()));
        SSL_set_fd(ssl.get(), connection.get());
        handshake_done_ = SSL_accept(ssl.get()) == 1;
    }

    // Declared before the thread, which uses them, so they outlive it.
    std::unique_ptr<SSL_CTX, SslFree> context_;
    testsupport::UniqueFd listener_;
    int port_ = 0;
    bool contacted_ = false;
    bool handshake_done_ = false;
    Strings offered_;
    std::thread thread_;
};

// A TLS server's certificate, and what libcurl says of it.
struct ServerCase {
    std::string what;
    std::filesystem::path cert;
    std::filesystem::path key;
    // libcurl's reason for refusing the certificate; empty when it is accepted.
    std::string libcurl_error;
};

TEST(Tls, program_refuses_servers_it_cannot_verify_before_sending_anything) {
    const testsupport::TempDir dir;
    const testsupport::TestPki pki = testsupport::make_test_pki(dir.path());
    // The program trusts the system's store only, so even the test CA's certificate fails.
    // clang-format off
    const std::vector<ServerCase> cases = {
        {"self-signed", pki.self_signed_cert, pki.self_signed_key, "SSL certificate problem: self-signed certificate"},
        {"unknown issuer", pki.server_cert, pki.server_key, "SSL certificate problem: unable to get local issuer certificate"},
    };
    // clang-format on
    const Strings urls = {security::clone_url("first"), security::clone_url("second")};
    std::vector<std::unique_ptr<testsupport::FakeGitea>> servers;
    std::vector<testsupport::RunningProcess> processes;
    for (const ServerCase& c : cases) {
        servers.push_back(
            std::make_unique<testsupport::FakeGitea>(security::tls_server(c.cert, c.key)));
        servers.back()->start();
        // The check before sending meets the certificate first; a handshake refused is never
        // tried again once --wait 0 leaves no time for it.
        processes.push_back(testsupport::start_process(
            testsupport::RunArguments(servers.back()->base_url()).wait(0).urls(urls).argv(),
            testsupport::run_options()));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const testsupport::RunResult result = processes[i].wait();
        EXPECT_EQ(result.exit_code, 1) << result.describe();
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "ferolan: error: the Gitea server at " + servers[i]->base_url() +
                                  " cannot be reached: " + cases[i].libcurl_error +
                                  "; nothing was sent\n");
        EXPECT_EQ(servers[i]->request_count(), 0U);
    }
}

TEST(Tls, creator_accepts_only_a_trusted_certificate_for_the_host_it_asked_for) {
    const testsupport::TempDir dir;
    const testsupport::TestPki pki = testsupport::make_test_pki(dir.path());
    struct Case {
        std::string what;
        std::filesystem::path cert;
        std::filesystem::path key;
        core::OutcomeKind kind;
        // libcurl's reason for refusing the certificate; empty when it is accepted.
        std::string libcurl_error;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"issued for 127.0.0.1", pki.server_cert, pki.server_key, core::OutcomeKind::created, ""},
        {"issued for another host", pki.wrong_host_cert, pki.wrong_host_key, core::OutcomeKind::unreachable, "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
        {"self-signed", pki.self_signed_cert, pki.self_signed_key, core::OutcomeKind::unreachable, "SSL certificate problem: self-signed certificate"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::FakeGitea server(security::tls_server(c.cert, c.key));
        server.start();
        const core::Outcome outcome = migrate(server.base_url(), security::clone_url("tls-repo"),
                                              security::trusting(pki.ca_cert));
        EXPECT_EQ(outcome.judgement.kind, c.kind);
        if (c.libcurl_error.empty()) {
            EXPECT_EQ(outcome.record, testsupport::created_record("ferolan/tls-repo"));
            EXPECT_EQ(server.request_count(), 1U);
        } else {
            const auto failure = testsupport::parse_transfer_failure(outcome.record);
            ASSERT_TRUE(failure) << outcome.record;
            EXPECT_EQ(failure->reason, c.libcurl_error);
            EXPECT_EQ(server.request_count(), 0U);
        }
    }
}

TEST(Tls, creator_resumes_sessions_on_new_connections_and_sends_a_dropped_request_once) {
    const testsupport::TempDir dir;
    const testsupport::TestPki pki = testsupport::make_test_pki(dir.path());
    testsupport::FakeGitea server(security::tls_server(pki.server_cert, pki.server_key));
    server.start();
    const core::CurlGlobal curl;
    const core::RepositoryCreator sut(server.base_url(), {{"Authorization", "token " + TOKEN}},
                                      security::trusting(pki.ca_cert));
    const auto send = [&sut](const std::string& name) {
        return sut.create_repository_mirror(security::clone_url(name), std::nullopt, std::nullopt);
    };

    // One after the other, so every connection after the first has a session to resume; the
    // server closes the third connection without a byte of reply.
    const std::vector<std::pair<std::string, core::OutcomeKind>> sequential = {
        {"first", core::OutcomeKind::created},
        {"second", core::OutcomeKind::created},
        {"drop-third", core::OutcomeKind::unknown},
        {"fourth", core::OutcomeKind::created},
    };
    for (const auto& [name, kind] : sequential) {
        const core::Outcome outcome = send(name);
        EXPECT_EQ(outcome.judgement.kind, kind) << name << ": " << outcome.record;
    }
    // Then several workers at once, all on the one session cache.
    constexpr std::size_t workers = 4;
    constexpr std::size_t per_worker = 4;
    std::vector<std::vector<core::Outcome>> outcomes(workers);
    {
        std::vector<std::jthread> threads;
        for (std::size_t w = 0; w < workers; ++w) {
            threads.emplace_back([&send, &outcomes, w] {
                for (std::size_t i = 0; i < per_worker; ++i) {
                    outcomes[w].push_back(
                        send("parallel-" + std::to_string(w) + "-" + std::to_string(i)));
                }
            });
        }
    }
    for (const auto& of_worker : outcomes) {
        for (const core::Outcome& outcome : of_worker) {
            EXPECT_EQ(outcome.judgement.kind, core::OutcomeKind::created) << outcome.record;
        }
    }

    const std::vector<testsupport::RecordedRequest> requests = server.requests();
    std::map<std::string, int> times_sent;
    for (const testsupport::RecordedRequest& request : requests) {
        ++times_sent[request.repo_name];
    }
    // Nothing was sent again, the dropped request least of all.
    for (const auto& [name, times] : times_sent) {
        EXPECT_EQ(times, 1) << name;
    }
    ASSERT_EQ(requests.size(), sequential.size() + workers * per_worker);
    std::set<int> connections;
    for (std::size_t i = 0; i < sequential.size(); ++i) {
        EXPECT_EQ(requests[i].repo_name, sequential[i].first);
        EXPECT_EQ(requests[i].tls_resumed, i > 0) << sequential[i].first;
        connections.insert(requests[i].remote_port);
    }
    // Each request came on a connection of its own. Only the sequential ones are compared: the
    // kernel may give a port again to a connection made at once with one just closed.
    EXPECT_EQ(connections.size(), sequential.size());
}

TEST(Tls, transport_verifies_every_other_server_after_a_session_with_a_trusted_one) {
    const testsupport::TempDir dir;
    const testsupport::TestPki pki = testsupport::make_test_pki(dir.path());
    // clang-format off
    const std::vector<ServerCase> cases = {
        {"trusted", pki.server_cert, pki.server_key, ""},
        {"issued for another host", pki.wrong_host_cert, pki.wrong_host_key, "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
        {"self-signed", pki.self_signed_cert, pki.self_signed_key, "SSL certificate problem: self-signed certificate"},
    };
    // clang-format on
    std::vector<std::unique_ptr<testsupport::FakeGitea>> servers;
    for (const ServerCase& c : cases) {
        servers.push_back(
            std::make_unique<testsupport::FakeGitea>(security::tls_server(c.cert, c.key)));
        servers.back()->start();
    }
    const core::CurlGlobal curl;
    const core::HttpTransport sut(security::trusting(pki.ca_cert));
    const core::Headers headers = {{"Authorization", "token " + TOKEN}};

    // The second round comes after the trusted server's session is in the cache.
    for (int round = 1; round <= 2; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].what + ", round " + std::to_string(round));
            const std::string body = core::RepositoryCreator::migration_body(
                security::clone_url("round-" + std::to_string(round)), 120, {}, {});
            const core::TransferResult result =
                sut.post_json(servers[i]->migrate_url(), headers, body);
            if (cases[i].libcurl_error.empty()) {
                ASSERT_TRUE(result) << result.error().description;
                EXPECT_EQ(result->status_code, 201);
            } else {
                ASSERT_FALSE(result);
                EXPECT_FALSE(result.error().request_sent);
                EXPECT_EQ(result.error().description, cases[i].libcurl_error);
            }
        }
    }
    const std::vector<testsupport::RecordedRequest> trusted = servers[0]->requests();
    ASSERT_EQ(trusted.size(), 2U);
    EXPECT_FALSE(trusted[0].tls_resumed);
    EXPECT_TRUE(trusted[1].tls_resumed);
    for (std::size_t i = 1; i < cases.size(); ++i) {
        EXPECT_EQ(servers[i]->request_count(), 0U) << cases[i].what;
    }
}

TEST(Tls, creator_refuses_a_server_that_offers_only_tls_1_1) {
    const testsupport::TempDir dir;
    const testsupport::TestPki pki = testsupport::make_test_pki(dir.path());
    OneHandshakeServer server(pki.server_cert, pki.server_key,
                              OneHandshakeServer::Versions::only_tls_1_1);

    const core::Outcome outcome =
        migrate(server.base_url(), security::clone_url("old-tls"), security::trusting(pki.ca_cert));
    server.finish();

    EXPECT_EQ(outcome.judgement.kind, core::OutcomeKind::unreachable);
    // Refused at the version check. Were TLS 1.1 offered, the handshake would get further and
    // fail only on OpenSSL's own ban of SHA-1 signatures ("legacy sigalg disallowed").
    EXPECT_TRUE(testsupport::parse_transfer_failure(outcome.record)) << outcome.record;
    EXPECT_NE(outcome.record.find("alert protocol version"), std::string::npos) << outcome.record;
    EXPECT_TRUE(server.contacted());
    EXPECT_FALSE(server.handshake_done());
}

TEST(Tls, transport_offers_only_http_1_1_for_every_method) {
    const testsupport::TempDir dir;
    const testsupport::TestPki pki = testsupport::make_test_pki(dir.path());
    const core::CurlGlobal curl;
    const core::HttpTransport sut(security::trusting(pki.ca_cert));
    using Send = std::function<core::TransferResult(const std::string& url)>;
    const std::vector<std::pair<std::string, Send>> methods = {
        {"GET", [&sut](const std::string& url) { return sut.get(url, {}); }},
        {"POST", [&sut](const std::string& url) { return sut.post_json(url, {}, "{}"); }},
        {"PATCH", [&sut](const std::string& url) { return sut.patch_json(url, {}, "{}"); }},
    };
    for (const auto& [method, send] : methods) {
        SCOPED_TRACE(method);
        OneHandshakeServer server(pki.server_cert, pki.server_key,
                                  OneHandshakeServer::Versions::current);
        // The server closes after the handshake, so the request itself fails.
        EXPECT_FALSE(send(server.base_url() + "/api/v1/user"));
        server.finish();
        EXPECT_TRUE(server.handshake_done());
        EXPECT_EQ(server.offered_protocols(), Strings{"http/1.1"});
    }
}

} // namespace

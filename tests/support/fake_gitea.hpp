// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

// Orders strings ignoring ASCII case, the way HTTP compares header names.
struct CaseInsensitiveLess {
    using is_transparent = void;
    [[nodiscard]] bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// Request headers exactly as received; lookups ignore the case of the name.
using HeaderMap = std::multimap<std::string, std::string, CaseInsensitiveLess>;

// One instant on both clocks: steady for measuring durations, system for epoch-second reports.
struct Timestamp {
    std::chrono::steady_clock::time_point steady;
    std::chrono::system_clock::time_point system;

    // The current instant.
    [[nodiscard]] static Timestamp now();
    // Seconds since the Unix epoch, with fractions (for JSON reports).
    [[nodiscard]] double epoch_seconds() const;
};

// One request as the fake server saw it, and when it was answered.
struct RecordedRequest {
    // Position in arrival order, from 0.
    std::size_t index = 0;
    // When the request line and headers had been read.
    Timestamp arrived;
    // When the reply had been written or the connection dropped; empty while in flight.
    std::optional<Timestamp> finished;
    // Request method, e.g. "POST".
    std::string method;
    // Raw request target, query included (to check that no secret travels in the URL).
    std::string target;
    // Decoded path without the query.
    std::string path;
    // All request headers; empty when bodies are not recorded.
    HeaderMap headers;
    // Raw request body; empty when bodies are not recorded.
    std::string body;
    // The body as JSON when it parses (and bodies are recorded).
    std::optional<nlohmann::json> json;
    // `repo_name` from the body when present (recorded even without bodies: cheap and handy).
    std::string repo_name;
    // Peer address of the connection.
    std::string remote_addr;
    // Peer port of the connection (tells connections apart).
    int remote_port = 0;
    // Status the server answered with; 0 when it closed the connection without a status line.
    int status = 0;

    // First value of header `name` (any case), or "" when the request had none.
    [[nodiscard]] std::string header(std::string_view name) const;
};

// How a FakeGitea behaves; every field has a default usable by most tests.
struct FakeGiteaOptions {
    // The accepted token; empty accepts any non-empty token.
    std::string token;
    // Tokens that authenticate but lack the write:repository scope (403).
    std::vector<std::string> read_only_tokens;
    // Serve HTTPS (with cert_file and key_file) instead of plain HTTP.
    bool tls = false;
    // PEM server certificate for HTTPS.
    std::string cert_file;
    // PEM private key of cert_file.
    std::string key_file;
    // Loopback address to bind; the port is always chosen by the kernel.
    std::string bind_address = "127.0.0.1";
    // The authenticated user, owner of repositories when the request names none.
    std::string owner = "ferolan";
    // Organisations the user owns, accepted as `repo_owner` (compared ignoring case).
    std::vector<std::string> organisations = {"GitHub", "Public", "Personal", "org"};
    // Size of the handler thread pool: clients hold many requests open at once, and each
    // open connection (even an idle keep-alive one) occupies a thread.
    int worker_threads = 64;
    // Requests one connection may carry before the server closes it.
    int keep_alive_max_count = 100;
    // Base URL put in the Location header of `status-3xx-…` replies; empty means this server.
    std::string redirect_to;
    // Record headers and bodies; turn off for long benchmark runs.
    bool record_bodies = true;
};

// A local stand-in for a Gitea server's `POST /api/v1/repos/migrate`: validates like the real
// server (same order, statuses and error bodies) and answers 201 with a Repository record.
// A request whose `repo_name` starts with one of these prefixes misbehaves on purpose:
//   status-NNN-…   reply NNN (200..599) with an error body; 301/302/307/308 add a Location
//   slow-MS-…      wait MS milliseconds, then answer normally; the repository exists from the
//                  start, as the real server creates it before cloning, and refusals that
//                  come before the clone (422, 409) are not delayed
//   stall-…        never answer; the connection is dropped at stop()
//   drop-…         close the connection without sending a byte
//   dropmid-…      send headers and half of the announced body, then close
//   trickle-MS-…   a normal reply whose body comes in kTrickleChunk-byte pieces MS ms apart
//   notjson-… array-… noname-… nullfull-… emptyfull-… badutf8-… ok200-…   malformed successes
//   big-…          500 with a body over 10 MiB
//   hostile-…      201 whose full_name holds JSON-escaped terminal control sequences
//   hostilefail-…  422 whose raw body holds raw ESC sequences and a forged log line
// Only plain, slow-, trickle- and dropmid- names go through the owner and name checks and
// create a repository; the others skip them so one run can mix behaviours freely.
// GET /api/v1/version and GET /api/v1/user answer too; any other route gets a Gitea-style 404.
// Single use: start() once, stop() once (the destructor stops too).
class FakeGitea {
public:
    using Options = FakeGiteaOptions;

    // Bytes per piece of a `trickle-` reply body.
    static constexpr std::size_t kTrickleChunk = 64;

    // Prepares a server; nothing listens before start().
    explicit FakeGitea(Options options = {});
    // Stops the server if it is running.
    ~FakeGitea();
    FakeGitea(const FakeGitea&) = delete;
    FakeGitea& operator=(const FakeGitea&) = delete;

    // Binds a kernel-chosen port and returns once the server accepts connections.
    // Throws std::runtime_error when it cannot listen (bad certificate, address…).
    void start();
    // Wakes held handlers, drops their connections and returns once every thread is gone.
    void stop();

    // The bound port (valid after start()).
    [[nodiscard]] int port() const;
    // "http://127.0.0.1:PORT" or "https://…" (no trailing slash).
    [[nodiscard]] std::string base_url() const;
    // base_url() + "/api/v1/repos/migrate".
    [[nodiscard]] std::string migrate_url() const;
    // The body of an error reply with `message`, byte for byte as this server writes it.
    [[nodiscard]] std::string error_body(const std::string& message) const;
    // The options the server runs with.
    [[nodiscard]] const Options& options() const;

    // Makes a repository exist beforehand, so a migration to the same name gets 409.
    void add_repository(const std::string& owner, const std::string& name);
    // Full names ("owner/name") of repositories created or added, in that order.
    [[nodiscard]] std::vector<std::string> repositories() const;

    // A copy of every request received so far, in arrival order.
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    // Number of requests received so far.
    [[nodiscard]] std::size_t request_count() const;
    // Requests received and not yet answered.
    [[nodiscard]] std::size_t in_flight() const;
    // The most requests ever being handled at the same time.
    [[nodiscard]] std::size_t max_in_flight() const;
    // Blocks until at least n requests have arrived (true) or the timeout passes (false).
    [[nodiscard]] bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
    // Blocks until at least n requests have been answered or dropped, or the timeout passes.
    [[nodiscard]] bool wait_for_replies(std::size_t n, std::chrono::milliseconds timeout) const;
    // Arrival of the first request, if any.
    [[nodiscard]] std::optional<Timestamp> first_arrival() const;
    // The latest moment a reply was finished, if any.
    [[nodiscard]] std::optional<Timestamp> last_reply_finished() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace testsupport

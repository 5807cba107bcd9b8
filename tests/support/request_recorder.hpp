// SPDX-License-Identifier: MIT
#pragma once
// RequestRecorder: the requests a test server received and when each was answered, for tests
// to read and wait on; the fake Gitea and the fake GitHub keep theirs in one.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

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

    [[nodiscard]] static Timestamp now();
    // Seconds since the Unix epoch, with fractions (for JSON reports).
    [[nodiscard]] double epoch_seconds() const;
};

// One request as the fake server saw it, and when it was answered.
struct RecordedRequest {
    // Position in arrival order, from 0.
    std::size_t index = 0;
    // When the request had been read.
    Timestamp arrived;
    // When the reply had been written or the connection dropped; empty while in flight.
    std::optional<Timestamp> finished;
    std::string method;
    // Raw request target, query included (to check that no secret travels in the URL).
    std::string target;
    // Decoded path without the query.
    std::string path;
    // Headers, body and its JSON are left empty when the server does not record bodies.
    HeaderMap headers;
    std::string body;
    std::optional<nlohmann::json> json;
    // `repo_name` from the body, when it is a string (recorded even without bodies).
    std::string repo_name;
    // Peer port of the connection (tells connections apart).
    int remote_port = 0;
    // The connection resumed an earlier TLS session (false over plain HTTP).
    bool tls_resumed = false;
    // Status the server answered with; 0 when it closed the connection without a status line.
    int status = 0;
    // Requests in flight when it arrived, itself included (0 for one no handler saw).
    std::size_t in_flight_at_arrival = 0;

    // First value of header `name` (any case), or "" when the request had none.
    [[nodiscard]] std::string header(std::string_view name) const;
};

// The clone address a migration body asks for as the list gave it: `clone_addr` with the
// `auth_username` and `auth_password` sent beside it put back into its userinfo
// ("https://me:pw@host/o/r"); "" for a body without a string `clone_addr`.
[[nodiscard]] std::string given_clone_address(const nlohmann::json& body);

// What a test server records of `request` as it came: method, target, path, peer port, TLS
// resumption and, when `with_content`, its headers and body. Index, times, status and what the
// body means are the server's to fill in.
[[nodiscard]] RecordedRequest recorded_request(const httplib::Request& request, bool with_content);

// "METHOD path" of each of `requests` that is no GET: what may have changed the server.
[[nodiscard]] std::vector<std::string>
requests_other_than_get(const std::vector<RecordedRequest>& requests);

// The requests of one server, in arrival order. A handler opens its request with arrive() and
// httplib's logger closes it with finish(), both on the handler's thread; a request no handler
// saw (one httplib refused, say) is recorded when it is closed. Thread-safe.
class RequestRecorder {
public:
    // `with_content`: a request recorded when it is closed keeps its headers and body. Without
    // `keep_requests`, only the counts and times are kept, so that a server answering millions
    // of requests stays small: requests() is then empty, and only the waits that count every
    // request can be used.
    explicit RequestRecorder(bool with_content, bool keep_requests = true);

    // Appends `record` as arrived now and returns its index. It counts as in flight until
    // reply_ready(), and it is the calling thread's request until finish().
    std::size_t arrive(RecordedRequest record);
    // The status of the reply to request `index`, known before the reply is written.
    void set_status(std::size_t index, int status);
    // The calling thread's reply is ready to be written: called before httplib writes it, so
    // that a client never has the reply of a request that still counts as in flight.
    void reply_ready();
    // httplib's logger: the reply was written, or writing it failed.
    void finish(const httplib::Request& request, const httplib::Response& response);

    // A copy of every request received so far.
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::size_t count() const;
    [[nodiscard]] std::size_t in_flight() const;
    // The most requests ever in flight at the same time.
    [[nodiscard]] std::size_t max_in_flight() const;
    // Blocks until at least n requests have arrived (true) or the timeout passes (false).
    [[nodiscard]] bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
    // The same for the requests `counted` picks.
    [[nodiscard]] bool wait_for_requests(std::size_t n,
                                         const std::function<bool(const RecordedRequest&)>& counted,
                                         std::chrono::milliseconds timeout) const;
    // Blocks until at least n requests have been closed, or the timeout passes.
    [[nodiscard]] bool wait_for_replies(std::size_t n, std::chrono::milliseconds timeout) const;
    [[nodiscard]] std::optional<Timestamp> first_arrival() const;
    // When the latest request was closed, if any was.
    [[nodiscard]] std::optional<Timestamp> last_reply_finished() const;

private:
    const bool with_content_;
    const bool keep_requests_;
    mutable std::mutex mutex_;
    // Signalled on every arrival, every reply made ready and every request closed.
    mutable std::condition_variable events_;
    std::vector<RecordedRequest> records_;
    // Requests received, kept or not.
    std::size_t count_ = 0;
    std::optional<Timestamp> first_arrival_;
    std::size_t in_flight_ = 0;
    std::size_t max_in_flight_ = 0;
    std::size_t replies_ = 0;
    std::optional<Timestamp> last_finished_;
};

} // namespace testsupport

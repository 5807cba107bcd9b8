// SPDX-License-Identifier: MIT
#pragma once
// send_request and IdleConnection: the tests' own libcurl client of the fake servers, over the
// program's CurlEasy handle, to check the servers the way a client sees them.

#include "core/net/curl_handle.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

namespace testsupport {

// One request: a POST of `body` when there is one, else a GET.
struct HttpRequest {
    std::string url;
    std::optional<std::string> body = std::nullopt;
    // Whole header lines ("Name: value"); an empty line is skipped.
    std::vector<std::string> headers = {};
    // The CA bundle that verifies an HTTPS server; empty keeps libcurl's own.
    std::string ca_file = {};
    long timeout_ms = 10'000;
    // Another method (PATCH), the body sent as a POST's would be; empty: POST or GET.
    std::string method = {};
};

// What came back, as far as it came.
struct HttpReply {
    CURLcode code = CURLE_OK;
    // 0 when no status line arrived.
    long status = 0;
    std::string body;
    // The raw header lines, CRLF included.
    std::string headers;
    std::chrono::milliseconds elapsed{0};

    // Value of the first header `name` (any case), or nothing.
    [[nodiscard]] std::optional<std::string> header(const std::string& name) const;
    // The body as JSON; throws when it is none.
    [[nodiscard]] nlohmann::json json() const;
    // The address of the `Link` header's rel="next", or "" when it has none.
    [[nodiscard]] std::string next_link() const;
};

// Sends `request` on a handle of its own, closed with its connection afterwards.
[[nodiscard]] HttpReply send_request(const HttpRequest& request);

// A client that sent one request and keeps its connection open, idle, until it is destroyed,
// as a keep-alive client leaves it between requests.
class IdleConnection {
public:
    explicit IdleConnection(const HttpRequest& request);

    [[nodiscard]] const HttpReply& reply() const noexcept { return reply_; }

private:
    core::CurlEasy easy_;
    HttpReply reply_;
};

} // namespace testsupport

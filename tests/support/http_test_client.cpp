// SPDX-License-Identifier: MIT
#include "tests/support/http_test_client.hpp"

namespace testsupport {
namespace {

// Sends one HTTP request through libcurl and gathers the reply's body and raw headers into
// strings, which the reply's methods parse only when asked. A failed transfer does not throw: its
// result is in the reply's code, beside whatever had arrived. One caller drops the handle on
// return, while the idle connection keeps it as a member so that the connection can stay open.
std::size_t append(char* data, std::size_t size, std::size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    // libcurl aborts the transfer unless the callback reports every byte as taken.
    return size * count;
}

// Sends `request` on `easy`, which must not have sent one before: its header list only grows.
HttpReply perform(core::CurlEasy& easy, const HttpRequest& request) {
    HttpReply reply;
    CURL* const curl = easy.get();
    for (const std::string& line : request.headers) {
        if (!line.empty()) {
            easy.add_header(line);
        }
    }
    easy.attach_headers();
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    if (request.body) {
        // libcurl keeps this pointer without copying the body, so the request must outlive the
        // transfer. The explicit size lets a body contain null bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body->size()));
    }
    if (!request.method.empty()) {
        // Replaces only the method word, so a PATCH with a body is still sent the way a POST is.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
    // Keeps libcurl from using signals for timeouts, which would be unsafe with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    if (!request.ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
    }
    const auto start = std::chrono::steady_clock::now();
    reply.code = curl_easy_perform(curl);
    reply.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

} // namespace

std::optional<std::string> HttpReply::header(const std::string& name) const {
    std::size_t from = 0;
    for (std::size_t end = 0; (end = headers.find("\r\n", from)) != std::string::npos;
         from = end + 2) {
        const std::string line = headers.substr(from, end - from);
        const std::size_t colon = line.find(':');
        // The colon's position must equal the name's length, so "Link" does not match
        // "Link-Extra", and a status line without a colon is passed over.
        if (colon == name.size() && curl_strnequal(line.c_str(), name.c_str(), colon) != 0) {
            const std::size_t value = line.find_first_not_of(' ', colon + 1);
            // A header present without a value gives "", which stays distinct from an absent one.
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return std::nullopt;
}

nlohmann::json HttpReply::json() const {
    return nlohmann::json::parse(body);
}

std::string HttpReply::next_link() const {
    const std::string link = header("link").value_or("");
    const std::size_t next = link.find(">; rel=\"next\"");
    if (next == std::string::npos) {
        return "";
    }
    // Searching backwards finds the bracket nearest the match: in <a>; rel="prev",<b>; rel="next"
    // the match is at 18 and the bracket at 16, which leaves "b".
    const std::size_t open = link.rfind('<', next);
    return link.substr(open + 1, next - open - 1);
}

HttpReply send_request(const HttpRequest& request) {
    core::CurlEasy easy;
    return perform(easy, request);
}

// Relies on easy_ being declared before reply_, so the handle is constructed by the time perform
// uses it.
IdleConnection::IdleConnection(const HttpRequest& request) : reply_(perform(easy_, request)) {}

} // namespace testsupport

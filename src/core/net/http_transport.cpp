// SPDX-License-Identifier: MIT
#include "core/net/http_transport.hpp"

#include "core/net/curl_handle.hpp"
#include "core/net/easy_handle_pool.hpp"
#include "core/net/reply_silence.hpp"
#include "core/net/tls_session_cache.hpp"
#include "core/net/trust_store.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

namespace core {
namespace {

// Collects the reply body, giving up once it passes the size limit.
struct BodySink {
    std::string body;
    std::size_t limit;
    bool overflowed = false;

    static std::size_t append(char* data, std::size_t size, std::size_t count, void* self) {
        auto* sink = static_cast<BodySink*>(self);
        const std::size_t length = size * count;
        if (sink->body.size() + length > sink->limit) {
            sink->overflowed = true;
            return 0; // makes libcurl abort the transfer
        }
        sink->body.append(data, length);
        return length;
    }
};

// Collects the reply headers by lower-case name, giving up past the size limit. Only the last
// reply's headers count: a status line starts the collection anew.
struct HeaderSink {
    Headers headers;
    std::size_t limit;
    std::size_t size = 0;
    bool overflowed = false;

    static std::size_t append(char* data, std::size_t size, std::size_t count, void* self) {
        auto* sink = static_cast<HeaderSink*>(self);
        const std::size_t length = size * count;
        sink->size += length;
        if (sink->size > sink->limit) {
            sink->overflowed = true;
            return 0;
        }
        const std::string_view line(data, length);
        if (line.starts_with("HTTP/")) {
            sink->headers.clear();
            return length;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            return length;
        }
        std::string name(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        sink->headers[std::move(name)] = std::string(trim_http_blanks(line.substr(colon + 1)));
        return length;
    }
};

void set_limits(CURL* handle, const TransferSettings& settings, const RequestBounds& bounds) {
    // At least a millisecond: libcurl reads zero as no time-out at all.
    const std::chrono::milliseconds total =
        bounds.timeout
            ? std::clamp(*bounds.timeout, std::chrono::milliseconds(1), settings.total_timeout)
            : settings.total_timeout;
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(settings.connect_timeout, total).count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    // A migration can keep the connection silent for minutes; keep-alive notices a dead peer.
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, 60L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, 30L);
}

// libcurl's progress callback, called at least once a second while a transfer waits: a
// non-zero answer aborts it.
int abort_on_stop(void* stop, curl_off_t /*dltotal*/, curl_off_t /*dlnow*/, curl_off_t /*ultotal*/,
                  curl_off_t /*ulnow*/) {
    return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

// What a request a stop ended or kept from starting says.
constexpr std::string_view STOPPING = "the run is stopping";

// Whether any byte of the request left, so that the server may have acted on it.
bool request_sent(CURL* handle) {
    long sent = 0;
    return curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &sent) != CURLE_OK || sent > 0;
}

// Why a transfer failed for want of a descriptor, in words that blame this machine rather than
// the server, or nothing. libcurl keeps the errno of a failed connect; a descriptor it could
// not make elsewhere (its wake-up pair, the resolver's) it reports as another failure, which
// only the thread's errno right after the transfer tells apart.
std::optional<std::string> descriptor_shortage(CURL* handle, int thread_errno) {
    long os_errno = 0;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
    for (const long error : {os_errno, static_cast<long>(thread_errno)}) {
        if (error == EMFILE) {
            return "not sent: ferolan ran out of open files (its limit, ulimit -n, is reached)";
        }
        if (error == ENFILE) {
            return "not sent: the system ran out of open files";
        }
    }
    return std::nullopt;
}

// Sends `json` as the request body, with content type application/json.
void set_json_body(CurlEasy& easy, std::string_view json) {
    CURL* const handle = easy.get();
    easy.add_header("Content-Type: application/json");
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // Given with its size, so libcurl neither reads the body from standard input nor stops at
    // a NUL byte.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, json.empty() ? "" : json.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
}

} // namespace

HttpTransport::HttpTransport(TransferSettings settings)
    : settings_(std::move(settings)), silence_(std::make_unique<ReplySilence>()),
      trust_store_(std::make_unique<TrustStore>(settings_.extra_ca_file)),
      tls_sessions_(std::make_unique<TlsSessionCache>()),
      handles_(std::make_unique<EasyHandlePool>()) {}

HttpTransport::~HttpTransport() = default;

TransferResult HttpTransport::post_json(const std::string& url, const Headers& headers,
                                        std::string_view json, const RequestBounds& bounds) const {
    EasyLease lease = handles_->take();
    set_json_body(*lease, json);
    return perform(lease, url, headers, false, bounds);
}

TransferResult HttpTransport::patch_json(const std::string& url, const Headers& headers,
                                         std::string_view json, const RequestBounds& bounds) const {
    EasyLease lease = handles_->take();
    set_json_body(*lease, json);
    // The body goes as a POST's would; only the method's name changes (a reset clears it for
    // the handle's next request).
    curl_easy_setopt(lease->get(), CURLOPT_CUSTOMREQUEST, "PATCH");
    return perform(lease, url, headers, false, bounds);
}

TransferResult HttpTransport::delete_resource(const std::string& url,
                                              const Headers& headers) const {
    EasyLease lease = handles_->take();
    curl_easy_setopt(lease->get(), CURLOPT_CUSTOMREQUEST, "DELETE");
    return perform(lease, url, headers, false, {});
}

TransferResult HttpTransport::get(const std::string& url, const Headers& headers,
                                  const RequestBounds& bounds) const {
    EasyLease lease = handles_->take();
    curl_easy_setopt(lease->get(), CURLOPT_HTTPGET, 1L);
    return perform(lease, url, headers, true, bounds);
}

bool HttpTransport::silent_for(std::chrono::milliseconds window) const {
    return silence_->silent_for(window);
}

TransferResult HttpTransport::perform(EasyLease& lease, const std::string& url,
                                      const Headers& headers, bool collect_headers,
                                      const RequestBounds& bounds) const {
    if (bounds.stop.stop_requested()) {
        return TransportError{false, fmt::format("not sent: {}", STOPPING)};
    }
    CurlEasy& easy = *lease;
    CURL* const handle = easy.get();
    std::array<char, CURL_ERROR_SIZE> error_text{};
    BodySink sink{{}, settings_.max_body_size};
    HeaderSink header_sink{{}, settings_.max_body_size};

    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Worker threads must not get signals from libcurl's time-outs.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // The handle may have served another request: a new connection, closed after the reply,
    // so a request never goes out on one that carried another (which libcurl would send again
    // if it turned out dead), and a fresh name lookup, as with a new handle.
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    // The headers and the body go only where the caller pointed them.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Only http/1.1 offered in ALPN: on a connection that carries one request, HTTP/2's
    // settings and window frames cost a server that speaks it more bytes, calls and time
    // (bench/README.md), and buy nothing.
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set_limits(handle, settings_, bounds);
    if (bounds.stop.stop_possible()) {
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &abort_on_stop);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &bounds.stop);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }
    trust_store_->apply_to(handle);
    tls_sessions_->apply_to(handle);

    for (const auto& [name, value] : headers) {
        easy.add_header(fmt::format("{}: {}", name, value));
    }
    easy.attach_headers();
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &BodySink::append);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    if (collect_headers) {
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HeaderSink::append);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &header_sink);
    }

    errno = 0;
    const CURLcode result = curl_easy_perform(handle);
    const int thread_errno = errno;
    if (result != CURLE_OK) {
        std::string description =
            error_text[0] != '\0' ? error_text.data() : curl_easy_strerror(result);
        if (sink.overflowed || header_sink.overflowed) {
            description = fmt::format("the reply {} larger than {} bytes",
                                      sink.overflowed ? "body is" : "headers are", sink.limit);
        }
        const bool sent = request_sent(handle);
        bool local_fault = false;
        if (!sent) {
            if (auto shortage = descriptor_shortage(handle, thread_errno)) {
                description = std::move(*shortage);
                local_fault = true;
            }
        }
        const bool stopped = result == CURLE_ABORTED_BY_CALLBACK;
        if (stopped) {
            description = fmt::format("{}: {}", sent ? "ended" : "not sent", STOPPING);
        } else if (sent) {
            // One that cannot have left is the retries' concern: a server that refuses
            // connections is out of reach already.
            silence_->unanswered(ReplySilence::Clock::now());
        }
        // Not kept: a reset is not said to clear what libcurl holds of a failure (a connect's
        // errno, say), which the next transfer's report could then quote.
        lease.discard();
        return TransportError{sent, std::move(description), local_fault};
    }
    silence_->replied(ReplySilence::Clock::now());
    long status_code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status_code);
    char* redirect = nullptr;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &redirect);
    return Reply{status_code, std::move(sink.body), std::move(header_sink.headers),
                 redirect != nullptr ? redirect : ""};
}

} // namespace core

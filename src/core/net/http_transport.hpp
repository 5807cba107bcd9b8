// SPDX-License-Identifier: MIT
#pragma once

// HttpTransport: one POST, PATCH or GET per connection over libcurl, answering with the Reply or
// the TransportError of a transfer that produced none.

#include "core/util/result.hpp"

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace core {

class EasyHandlePool;
class EasyLease;
class ReplySilence;
class TlsSessionCache;
class TrustStore;

// Request headers sent with a request, by name.
using Headers = std::map<std::string, std::string>;

// A reply, whatever its status.
struct Reply {
    long status_code = 0;
    std::string body;
    // Reply headers by lower-case name (the last of a repeated one); only get() collects them.
    Headers headers = {};
    // Where a redirect points, made absolute; empty when the reply is none. Never followed.
    std::string redirect_url = {};
};

// A transfer that produced no reply.
struct TransportError {
    // False when the request cannot have reached the server: it failed before a byte of it was
    // sent (name resolution, refused connection, TLS handshake). True when the server may have
    // received it and acted on it (time-out, a cut connection, a reply too large).
    bool request_sent = false;
    // libcurl's description of the failure (or ours, for a reply above the size limit). It can
    // quote text the server chose, such as a certificate's subject name.
    std::string description;
    // True when it was not sent for a fault of this machine (it ran out of open files), which
    // says nothing about the server and which sending again would not mend.
    bool local_fault = false;
};

// The reply, or why there is none.
using TransferResult = Result<Reply, TransportError>;

// Limits of one transfer.
struct TransferSettings {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // Gitea answers a migration only once its clone has finished (its own limit for that is ten
    // minutes), so the wait for the reply must be far longer than that.
    std::chrono::milliseconds total_timeout{std::chrono::hours(1)};
    // A request that changes nothing on the server (a lookup, a check) or only asks it to keep
    // a mirror up to date waits no longer than this: Gitea answers those at once.
    std::chrono::milliseconds read_only_timeout{std::chrono::seconds(30)};
    // A reply body above this size is abandoned as a failed transfer, so a broken or hostile
    // server cannot exhaust memory.
    std::size_t max_body_size = std::size_t{64} * 1024 * 1024;
    // An additional PEM bundle of trusted certificates; only tests use it.
    std::string extra_ca_file;
};

// What bounds one request besides the transfer's limits.
struct RequestBounds {
    // Its own time-out, when shorter than the transfer's.
    std::optional<std::chrono::milliseconds> timeout{};
    // Ends the transfer, or keeps it from starting, once a stop is requested: only for requests
    // whose end changes nothing on the server. The error then says so, not sent or sent.
    std::stop_token stop{};
};

// Sends HTTP requests, each on a connection of its own that is closed after its reply, so a
// request is never sent twice on a reused connection, and always over HTTP/1.1 (the only
// protocol offered in ALPN). Only http and https; redirects are not
// followed; https peers are verified against the system's trusted certificates, in one store
// for the whole process. Its transfers resume each other's TLS sessions (keyed by host and
// port) and share nothing else; the easy handles of finished transfers are kept for the next,
// with every option set again, and no connection, name lookup or header of one transfer
// outlives it. Any number of threads may send at once.
class HttpTransport {
public:
    explicit HttpTransport(TransferSettings settings = {});
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;
    ~HttpTransport();

    // POSTs `json` with content type application/json and `headers` to the absolute `url`.
    [[nodiscard]] TransferResult post_json(const std::string& url, const Headers& headers,
                                           std::string_view json,
                                           const RequestBounds& bounds = {}) const;

    // PATCHes `json` with content type application/json and `headers` to the absolute `url`.
    [[nodiscard]] TransferResult patch_json(const std::string& url, const Headers& headers,
                                            std::string_view json,
                                            const RequestBounds& bounds = {}) const;

    // DELETEs the absolute `url` with `headers`, without a body.
    [[nodiscard]] TransferResult delete_resource(const std::string& url,
                                                 const Headers& headers) const;

    // GETs the absolute `url` with `headers`; the reply carries its headers.
    [[nodiscard]] TransferResult get(const std::string& url, const Headers& headers,
                                     const RequestBounds& bounds = {}) const;

    [[nodiscard]] const TransferSettings& settings() const noexcept { return settings_; }

    // Whether requests sent have gone on ending without a reply, and none with one, for
    // `window` (ReplySilence): the server, though it takes connections, is out of reach.
    // Requests a stop ended, or that never left, do not count. Never for a zero window.
    [[nodiscard]] bool silent_for(std::chrono::milliseconds window) const;

private:
    // Sends the request the leased handle is set up for, with `headers`, and collects the
    // reply. The handle of a failed transfer is not kept.
    [[nodiscard]] TransferResult perform(EasyLease& lease, const std::string& url,
                                         const Headers& headers, bool collect_headers,
                                         const RequestBounds& bounds) const;

    TransferSettings settings_;
    std::unique_ptr<ReplySilence> silence_;
    std::unique_ptr<TrustStore> trust_store_;
    std::unique_ptr<TlsSessionCache> tls_sessions_;
    // Declared last: its handles are cleaned up before the session cache they were set to use.
    std::unique_ptr<EasyHandlePool> handles_;
};

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// TlsSessionCache: libcurl's TLS session cache shared by the transfers of one transport, so new
// connections resume sessions.

#include <array>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace core {

// libcurl's TLS session cache, shared by every transfer it is applied to, so that a new
// connection to a host and port already met resumes its TLS session instead of a full
// handshake. Shares nothing else: each transfer still opens and closes its own connection.
// libcurl guards the cache with this object's locks, so any thread may use it.
class TlsSessionCache {
public:
    // Throws std::runtime_error when libcurl cannot make or set up the share object.
    TlsSessionCache();
    TlsSessionCache(const TlsSessionCache&) = delete;
    TlsSessionCache& operator=(const TlsSessionCache&) = delete;
    // Every handle given to apply_to must have been cleaned up before.
    ~TlsSessionCache();

    // Makes `handle` look up and store its TLS sessions here.
    void apply_to(CURL* handle) const;

private:
    static void lock(CURL* handle, curl_lock_data data, curl_lock_access access,
                     void* self) noexcept;
    static void unlock(CURL* handle, curl_lock_data data, void* self) noexcept;
    // The lock guarding `data`; kinds libcurl adds later share the last one.
    std::mutex& lock_for(curl_lock_data data) noexcept;

    struct ShareDeleter {
        void operator()(CURLSH* share) const noexcept { curl_share_cleanup(share); }
    };

    // One lock per kind of shared data (libcurl also locks the share object itself).
    std::array<std::mutex, CURL_LOCK_DATA_LAST + 1> locks_;
    // Declared after the locks, so it is cleaned up while they still exist.
    std::unique_ptr<CURLSH, ShareDeleter> share_;
};

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/net/tls_session_cache.hpp"

#include <cstddef>
#include <stdexcept>

namespace core {

// Creates one libcurl share handle for TLS sessions and attaches transfers to it. libcurl calls
// lock and unlock around its use of the shared data, passing this object back as user data, which
// picks the mutex for that kind of data. The callbacks are registered before session sharing is
// switched on. If setup fails, the exception still releases the handle through its deleter.
TlsSessionCache::TlsSessionCache() : share_(curl_share_init()) {
    if (!share_) {
        throw std::runtime_error("libcurl could not create a share object");
    }
    CURLSH* const share = share_.get();
    // Connections are not shared: a request must never go out on a connection another used.
    if (curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &TlsSessionCache::lock) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &TlsSessionCache::unlock) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_USERDATA, this) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        throw std::runtime_error("libcurl could not share TLS sessions");
    }
}

TlsSessionCache::~TlsSessionCache() = default;

void TlsSessionCache::apply_to(CURL* handle) const {
    curl_easy_setopt(handle, CURLOPT_SHARE, share_.get());
}

std::mutex& TlsSessionCache::lock_for(curl_lock_data data) noexcept {
    const auto index = static_cast<std::size_t>(data);
    return locks_[index < locks_.size() ? index : locks_.size() - 1];
}

// The access kind is ignored, so two readers of one kind of data also wait for each other.
void TlsSessionCache::lock(CURL* /*handle*/, curl_lock_data data, curl_lock_access /*access*/,
                           void* self) noexcept {
    static_cast<TlsSessionCache*>(self)->lock_for(data).lock();
}

void TlsSessionCache::unlock(CURL* /*handle*/, curl_lock_data data, void* self) noexcept {
    static_cast<TlsSessionCache*>(self)->lock_for(data).unlock();
}

} // namespace core

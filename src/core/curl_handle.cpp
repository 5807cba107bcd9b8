// SPDX-License-Identifier: MIT
#include "core/curl_handle.hpp"

#include <new>
#include <stdexcept>

namespace core {

// Ties libcurl's global set-up, share object and easy handles to object lifetimes: a constructor
// either succeeds or throws, and the destructors release what was made. A share registers its own
// lock callbacks, and apply_to binds a transfer handle to it. Headers gather in a list that
// reaches the handle only through attach_headers.
CurlGlobal::CurlGlobal() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        throw std::runtime_error("libcurl could not be initialised");
    }
}

CurlGlobal::~CurlGlobal() {
    curl_global_cleanup();
}

CurlShare::CurlShare() : share_(curl_share_init()) {
    if (share_ == nullptr) {
        throw std::runtime_error("libcurl could not create a share object");
    }
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
    // The callbacks are static, so this pointer is how they find the mutexes; the object must
    // therefore stay at one address.
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    // Connections are not shared: libcurl does not support that between concurrent threads.
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

CurlShare::~CurlShare() {
    curl_share_cleanup(share_);
}

void CurlShare::apply_to(CURL* handle) const {
    curl_easy_setopt(handle, CURLOPT_SHARE, share_);
}

void CurlShare::lock(CURL* /*handle*/, curl_lock_data data, curl_lock_access /*access*/,
                     void* self) noexcept {
    // The mutex is picked by the kind of data, so a thread using the DNS cache does not hold up
    // one using TLS sessions.
    static_cast<CurlShare*>(self)->locks_[static_cast<std::size_t>(data)].lock();
}

void CurlShare::unlock(CURL* /*handle*/, curl_lock_data data, void* self) noexcept {
    static_cast<CurlShare*>(self)->locks_[static_cast<std::size_t>(data)].unlock();
}

CurlEasy::CurlEasy() : handle_(curl_easy_init()) {
    if (!handle_) {
        throw std::runtime_error("libcurl could not create a transfer handle");
    }
}

void CurlEasy::add_header(const std::string& line) {
    curl_slist* const extended = curl_slist_append(headers_.get(), line.c_str());
    // On failure libcurl leaves the old list as it was and headers_ still owns it, so throwing
    // here leaks nothing.
    if (extended == nullptr) {
        throw std::bad_alloc();
    }
    // curl_slist_append returns the head of the list, which stays the same once it exists.
    if (!headers_) {
        headers_.reset(extended);
    }
}

void CurlEasy::attach_headers() const {
    curl_easy_setopt(handle_.get(), CURLOPT_HTTPHEADER, headers_.get());
}

} // namespace core

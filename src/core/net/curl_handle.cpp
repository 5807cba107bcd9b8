// SPDX-License-Identifier: MIT
#include "core/net/curl_handle.hpp"

#include <new>
#include <stdexcept>

namespace core {

CurlGlobal::CurlGlobal() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        throw std::runtime_error("libcurl could not be initialised");
    }
}

CurlGlobal::~CurlGlobal() {
    curl_global_cleanup();
}

CurlEasy::CurlEasy() : handle_(curl_easy_init()) {
    if (!handle_) {
        throw std::runtime_error("libcurl could not create a transfer handle");
    }
}

void CurlEasy::add_header(const std::string& line) {
    curl_slist* const extended = curl_slist_append(headers_.get(), line.c_str());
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

void CurlEasy::reset() noexcept {
    // The handle lets go of the list before it is freed.
    curl_easy_reset(handle_.get());
    headers_.reset();
}

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// CurlGlobal and CurlEasy: RAII owners of libcurl's global state, an easy handle and its header
// list.

#include <memory>
#include <string>

#include <curl/curl.h>

namespace core {

// libcurl's process-wide set-up, held by the run driver before any thread starts and released
// after the last one has ended, as libcurl asks of threaded programs.
class CurlGlobal {
public:
    CurlGlobal();
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
    ~CurlGlobal();
};

// Owns one easy handle and the header list attached to it; move-only. Kept for another
// transfer, it must be reset in between.
class CurlEasy {
public:
    // Throws std::runtime_error when libcurl cannot make a handle.
    CurlEasy();

    [[nodiscard]] CURL* get() const noexcept { return handle_.get(); }

    // Appends one "Name: value" header to the list the handle sends.
    // Throws std::bad_alloc when libcurl cannot grow the list.
    void add_header(const std::string& line);

    // Hands the collected header list to the handle; call after the last add_header.
    void attach_headers() const;

    // Puts every option back to libcurl's default and drops the header list, so nothing of the
    // last transfer (its headers, method, body, buffers it wrote to) reaches the next. What
    // libcurl keeps across a reset (its connection and DNS caches, the share) the transport
    // keeps empty or sets again.
    void reset() noexcept;

private:
    struct EasyDeleter {
        void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
    };
    struct ListDeleter {
        void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
    };

    std::unique_ptr<curl_slist, ListDeleter> headers_;
    std::unique_ptr<CURL, EasyDeleter> handle_;
};

} // namespace core

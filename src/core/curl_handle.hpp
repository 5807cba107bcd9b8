// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <memory>
#include <mutex>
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

// TLS sessions and resolved host names shared by every transfer of one RepositoryCreator. Each
// request runs on a connection of its own; sharing lets all but the first resume the TLS
// session (no certificate to decode and verify again) and skip the name lookup. libcurl
// guards the shared data with this object's locks, so any thread may use it.
class CurlShare {
public:
    // Throws std::runtime_error when libcurl cannot make the share object.
    CurlShare();
    CurlShare(const CurlShare&) = delete;
    CurlShare& operator=(const CurlShare&) = delete;
    // Every handle given to apply_to must have been cleaned up before.
    ~CurlShare();

    // Makes `handle` use the shared sessions and host names.
    void apply_to(CURL* handle) const;

private:
    static void lock(CURL* handle, curl_lock_data data, curl_lock_access access,
                     void* self) noexcept;
    static void unlock(CURL* handle, curl_lock_data data, void* self) noexcept;

    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    CURLSH* share_;
};

// Owns one easy handle and the header list attached to it; move-only.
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

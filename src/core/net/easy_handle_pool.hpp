// SPDX-License-Identifier: MIT
#pragma once

// EasyHandlePool: idle libcurl easy handles kept from one transfer to the next, and EasyLease,
// one of them in use.

#include "core/net/curl_handle.hpp"

#include <mutex>
#include <optional>
#include <vector>

namespace core {

class EasyLease;

// Easy handles kept between transfers, so that a worker's next request does not pay for a new
// handle and the internal multi handle and wake-up socket pair libcurl makes with each. Holds
// at most as many as were ever in use at once. Any thread may take and give back.
class EasyHandlePool {
public:
    EasyHandlePool() = default;
    EasyHandlePool(const EasyHandlePool&) = delete;
    EasyHandlePool& operator=(const EasyHandlePool&) = delete;
    ~EasyHandlePool() = default;

    // An idle handle, or a new one when none is idle, with every option at libcurl's default.
    // Throws std::runtime_error when libcurl cannot make a handle.
    [[nodiscard]] EasyLease take();

private:
    friend class EasyLease;
    void give_back(CurlEasy easy) noexcept;

    std::mutex mutex_;
    std::vector<CurlEasy> idle_;
};

// One handle taken from a pool, which must outlive it; gives the handle back, reset, when it
// ends.
class EasyLease {
public:
    EasyLease(const EasyLease&) = delete;
    EasyLease& operator=(const EasyLease&) = delete;
    ~EasyLease();

    [[nodiscard]] CurlEasy& operator*() noexcept { return *easy_; }
    [[nodiscard]] CurlEasy* operator->() noexcept { return &*easy_; }

    // Cleans the handle up with the lease instead of giving it back.
    void discard() noexcept { easy_.reset(); }

private:
    friend class EasyHandlePool;
    EasyLease(EasyHandlePool& pool, CurlEasy easy) : pool_(pool), easy_(std::move(easy)) {}

    EasyHandlePool& pool_;
    std::optional<CurlEasy> easy_;
};

} // namespace core

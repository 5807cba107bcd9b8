// SPDX-License-Identifier: MIT
#include "core/net/easy_handle_pool.hpp"

#include <exception>
#include <utility>

namespace core {

// Lends out curl handles: take() reuses the one returned last or makes one, and the lease's
// destructor resets it and gives it back.
EasyLease EasyHandlePool::take() {
    {
        const std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            CurlEasy easy = std::move(idle_.back());
            idle_.pop_back();
            return {*this, std::move(easy)};
        }
    }
    // Made outside the lock, so other threads need not wait for it.
    return {*this, CurlEasy()};
}

void EasyHandlePool::give_back(CurlEasy easy) noexcept {
    try {
        const std::lock_guard lock(mutex_);
        idle_.push_back(std::move(easy));
    } catch (const std::exception&) {
        // Not kept, then: the handle is cleaned up here.
    }
}

EasyLease::~EasyLease() {
    if (easy_) {
        // Reset before pooling, so an idle handle holds no headers or options of its last
        // transfer.
        easy_->reset();
        pool_.give_back(std::move(*easy_));
    }
}

} // namespace core

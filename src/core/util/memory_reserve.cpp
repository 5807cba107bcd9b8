// SPDX-License-Identifier: MIT
#include "core/util/memory_reserve.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace core {
namespace {

std::atomic<void*> reserve{nullptr};
std::atomic<bool> spent{false};

// Called by operator new when malloc found nothing: give the reserve back and let it try again.
// A thread that failed while another was giving it back tries once more; after that, it fails
// as operator new does without a handler.
void give_reserve_back() {
    thread_local bool tried_again = false;
    if (void* const block = reserve.exchange(nullptr)) {
        spent.store(true, std::memory_order_release);
        // Above malloc's mmap threshold, so the address space goes back to the system at once.
        std::free(block);
        return;
    }
    if (spent.load(std::memory_order_acquire) && !tried_again) {
        tried_again = true;
        return;
    }
    throw std::bad_alloc();
}

} // namespace

bool hold_memory_reserve(std::size_t bytes) noexcept {
    void* const block = std::malloc(bytes);
    if (block == nullptr) {
        return false;
    }
    if (void* const earlier = reserve.exchange(block)) {
        std::free(earlier);
    }
    std::set_new_handler(give_reserve_back);
    return true;
}

bool memory_reserve_spent() noexcept {
    return spent.load(std::memory_order_acquire);
}

} // namespace core

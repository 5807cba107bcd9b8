// SPDX-License-Identifier: MIT
#pragma once

// hold_memory_reserve and memory_reserve_spent: room kept back for the way out of a run whose
// memory ran out.

#include <cstddef>

namespace core {

// Allocates `bytes` of address space (untouched, so it costs no resident memory) and installs a
// new-handler that frees it the first time operator new finds no memory, so that allocation
// and every one after it succeed for a while. Destructors allocate too (nlohmann's, when it
// takes a value apart) and cannot throw: without room kept back, a run whose memory runs out in
// one of them is ended by std::terminate. Once spent, operator new throws std::bad_alloc as
// usual. False when even the reserve could not be had. Call once, before any thread starts.
bool hold_memory_reserve(std::size_t bytes) noexcept;

// Whether the reserve was given up: memory ran out, and the run must stop.
[[nodiscard]] bool memory_reserve_spent() noexcept;

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include <spdlog/fwd.h>

namespace core {

class WorkerPool;

// The process-wide logger: standard output only, one coloured line per record
// ("dd.mm.YYYY HH:MM:SS | LEVEL | message"), flushed after every record, safe from any thread.
// Made on first use; the run driver calls it before anything else.
[[nodiscard]] spdlog::logger& logger();

// Builds a logger with the layout above that writes to `target` instead of standard output,
// so the layout can be checked on its own. Colours are always written.
[[nodiscard]] std::shared_ptr<spdlog::logger> make_logger(std::FILE* target);

// How long one round of the progress monitor lasts.
inline constexpr std::chrono::seconds PROGRESS_ROUND{5};

// Waits until the pool is done (every entry finished, or a stopped pool drained), logging
// "Ready: N%" each round while some but not all had finished in that round's snapshot, and
// "Ready: 100%" once, last. An entry not yet started counts as not finished. `threads` has at
// least one entry and one thread.
void threads_ready_statistic(const WorkerPool& threads);

// The same wait with its pause between snapshot and report replaced, so the rounds can be
// driven without real time passing.
void threads_ready_statistic(const WorkerPool& threads, const std::function<void()>& pause);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// logger and threads_ready_statistic: the one logger of the run, and the progress monitor that
// watches the worker pool.

#include "core/util/result.hpp"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <system_error>

#include <spdlog/fwd.h>

namespace core {

class WorkerPool;

// The process-wide logger: standard output only, one line per record
// ("dd.mm.YYYY HH:MM:SS | LEVEL | message"), flushed after every record, safe from any thread.
// Coloured unless the environment variable NO_COLOR is set and not empty. Made on first use;
// the run driver calls it before anything else.
[[nodiscard]] spdlog::logger& logger();

// Builds a logger with the layout above that writes to `target` instead of standard output,
// so the layout can be checked on its own; with or without colours.
[[nodiscard]] std::shared_ptr<spdlog::logger> make_logger(std::FILE* target, bool colours);

// Records are written by a thread of the logger's own, in order: logging only formats and
// queues, so a stalled standard output holds up no caller.

// Whether every record of `log` (made by make_logger) has been written, or the errno with which
// it first failed to write or flush one. A failed record is lost; later ones are still tried.
// Waits until the records logged so far are written.
[[nodiscard]] Result<void, std::error_code> log_written(const spdlog::logger& log);

// Waits until the records logged so far are written, or until `deadline`; true when they are.
bool wait_until_logged(const spdlog::logger& log,
                       std::optional<std::chrono::steady_clock::time_point> deadline = {});

// Whether a record of `log` was lost because memory ran out.
[[nodiscard]] bool log_ran_out_of_memory(const spdlog::logger& log);

// How long one round of the progress monitor lasts.
inline constexpr std::chrono::seconds PROGRESS_ROUND{5};

// PROGRESS_ROUND, or the whole positive number of milliseconds in the environment variable
// FEROLAN_PROGRESS_ROUND_MS (at most an hour), which lets tests that do not watch the progress
// end their runs without waiting out a closing round. Any other value leaves PROGRESS_ROUND.
[[nodiscard]] std::chrono::milliseconds progress_round();

// Waits until the pool is done (every entry finished, or a stopped pool drained), logging
// "Ready: N%" each round while some but not all had finished in that round's snapshot, and
// "Ready: 100%" once, last; a round lasts progress_round(). An entry not yet started counts as not
// finished. `threads` has at least one entry and one thread. Once `stop` is requested, the round
// ends as soon as the pool is done: a stopped run does not wait out the closing round.
void threads_ready_statistic(const WorkerPool& threads, const std::stop_token& stop = {});

// The same wait with its pause between snapshot and report replaced, so the rounds can be
// driven without real time passing.
void threads_ready_statistic(const WorkerPool& threads, const std::function<void()>& pause);

} // namespace core

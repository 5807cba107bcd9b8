// SPDX-License-Identifier: MIT
#pragma once

#include "core/worker.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace core {

// Starts a worker; returns 0 or the error number with which the system refused the thread.
using WorkerStarter = std::function<int(Worker&)>;

// Creates and starts one worker per entry, running `make_job(entry)`, one after the other
// without waiting. When the system refuses a thread, waits for a running worker to finish and
// tries again; an entry that can never be started is reported with one ERROR record and left
// out. Returns the started workers, in start order.
[[nodiscard]] WorkerList
start_workers(const std::vector<std::string>& entries,
              const std::function<Worker::Job(const std::string&)>& make_job,
              const WorkerStarter& starter);

// The whole program: parses the command line, gathers the mirror list, sends one migration
// request per distinct URL and waits for all of them. Returns the exit status.
[[nodiscard]] int run(int argc, char** argv);

} // namespace core

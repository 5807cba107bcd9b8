// SPDX-License-Identifier: MIT
#pragma once

// run and finish_run: the whole program, phase by phase, and the check of its log after it.

#include "core/util/fatal_error.hpp"

namespace core {

// The whole program: parses the command line, gathers the mirror list, plans one migration
// request per distinct URL, and shows the plan (--dry-run) or sends the requests, at most
// --jobs at a time, and waits for all of them. Returns the exit status; a fault that ends the
// run is thrown as a FatalError. Either way, the status then goes through finish_run.
[[nodiscard]] int run(int argc, char** argv);

// The exit status of a run that ended with `status`, once its log is known to be written: a
// log that could not be is said on standard error, and fails a run that had not failed.
[[nodiscard]] int finish_run(int status);

} // namespace core

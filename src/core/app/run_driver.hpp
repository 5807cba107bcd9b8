// SPDX-License-Identifier: MIT
#pragma once

namespace core {

// The whole program: parses the command line, gathers the mirror list, sends one migration
// request per distinct URL, at most --jobs at a time, and waits for all of them. Returns the
// exit status.
[[nodiscard]] int run(int argc, char** argv);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace core {

// Raises the soft limit on open files to the hard limit, since every request in flight holds a
// socket. Leaves the limit as it is when that is refused.
void raise_open_file_limit() noexcept;

// Overwrites each of `secrets` where it stands in the process's own argument memory (as a whole
// argument, after "=", or joined to a short option), so that the process list no longer shows
// it. Parsed copies are unaffected; empty secrets are skipped.
void hide_secrets_in_arguments(int argc, char** argv, const std::vector<std::string>& secrets);

} // namespace core

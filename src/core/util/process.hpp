// SPDX-License-Identifier: MIT
#pragma once

// What the process does to itself: raises its open-file limit, tells how many requests that
// leaves room for, and hides secrets in its argument memory.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace core {

// Raises the soft limit on open files to the hard limit, since every request in flight holds a
// socket. Leaves the limit as it is when that is refused.
void raise_open_file_limit() noexcept;

// Descriptors one request holds at most at once, measured with the transport: its socket and
// libcurl's wake-up pair for the whole transfer, and during name resolution the resolver's pair
// and what getaddrinfo opens (a second socket while two addresses race, or a certificate being
// read, comes after that).
inline constexpr std::size_t DESCRIPTORS_PER_REQUEST = 5;

// Descriptors kept free beside those open now and the requests': a report or list file opened
// later, libcurl's and OpenSSL's own, the sanitizers' pipe in their builds.
inline constexpr std::size_t SPARE_DESCRIPTORS = 8;

// The soft limit on open files and how many requests it leaves room for beside the
// descriptors open now.
struct OpenFileRoom {
    std::size_t limit = 0;
    std::size_t requests = 0;
};

// The room the open-file limit leaves for requests, or nothing when there is no limit or it
// cannot be read.
[[nodiscard]] std::optional<OpenFileRoom> open_file_room();

// Overwrites each of `secrets` where it stands in the process's own argument memory (as a whole
// argument, after "=", or joined to a short option), so that the process list no longer shows
// it. Parsed copies are unaffected; empty secrets are skipped.
void hide_secrets_in_arguments(int argc, char** argv, const std::vector<std::string>& secrets);

} // namespace core

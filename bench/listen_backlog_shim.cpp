// SPDX-License-Identifier: MIT
// Preloaded into the fake Gitea during benchmarks: raises the backlog of every listen() call
// to the system's maximum. Debian's cpp-httplib is a shared library that listens with a
// backlog of 5, so ten clients connecting at once overflow the accept queue, and each dropped
// SYN is sent again only after a second, which would swamp the times measured. A real Gitea
// listens with the system's maximum.
#include <dlfcn.h>
#include <sys/socket.h>

extern "C" int listen(int fd, int /*backlog*/) {
    using Listen = int (*)(int, int);
    static const auto next = reinterpret_cast<Listen>(dlsym(RTLD_NEXT, "listen"));
    return next(fd, SOMAXCONN);
}

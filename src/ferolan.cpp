// SPDX-License-Identifier: MIT
#include "core/app/diagnostics.hpp"
#include "core/app/run_driver.hpp"

#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace {

// The one line of an error that ends the run.
void say_error(std::string_view what) {
    core::StandardError().error(what);
}

// A standard descriptor closed at start (`>&-`) would be handed to the first file or socket
// opened, and the log would go into the report or a connection. /dev/null holds its place.
void open_missing_standard_streams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // Normally the lowest free descriptor is this one; not when /dev/null failed below it.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened != -1) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    open_missing_standard_streams();
    // A log on a closed pipe then fails with EPIPE, which the run reports, instead of ending
    // the process while migrations are in flight.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        int status = 0;
        try {
            status = core::run(argc, argv);
        } catch (const core::FatalError& fault) {
            say_error(fault.what());
            status = fault.status();
        }
        // After a fault too, whose line then comes first.
        return core::finish_run(status);
    } catch (const std::exception& error) {
        say_error(error.what());
        return 1;
    }
}

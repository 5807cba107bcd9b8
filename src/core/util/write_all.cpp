// SPDX-License-Identifier: MIT
#include "core/util/write_all.hpp"

#include <cerrno>
#include <unistd.h>

namespace core {

int write_all(int fd, std::string_view text, std::size_t* written) noexcept {
    std::size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            error = count < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    if (written != nullptr) {
        *written = done;
    }
    return error;
}

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/util/write_all.hpp"

#include <cerrno>
#include <unistd.h>

namespace core {

Result<void, std::error_code> write_all(int fd, std::string_view text) noexcept {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return std::error_code(count < 0 ? errno : EIO, std::generic_category());
        }
        done += static_cast<std::size_t>(count);
    }
    return {};
}

} // namespace core

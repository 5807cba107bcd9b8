// SPDX-License-Identifier: MIT
#pragma once

// FileDescriptor: the owner of one file descriptor, so every way out of its user closes it.

#include <unistd.h>
#include <utility>

namespace core {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // Moved from, it owns nothing, so that a file opened by a factory can be handed back.
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            close_owned();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~FileDescriptor() { close_owned(); }
    [[nodiscard]] int get() const noexcept { return fd_; }

private:
    void close_owned() const noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int fd_;
};

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

// A fresh private directory for one test, under $TMPDIR (or /tmp). Removed when destroyed,
// unless the current gtest test failed or keep() was called: then its path is printed
// ("kept test directory: …") so the files can be inspected.
class TempDir {
public:
    // Creates the directory; throws std::system_error when it cannot.
    TempDir();
    // Removes the directory tree unless it is to be kept.
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory, absolute.
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // Writes `bytes` to `name` (relative to the directory; parents are created) and returns
    // the file's path. Throws std::system_error on failure.
    std::filesystem::path write_file(const std::filesystem::path& name,
                                     std::string_view bytes) const;
    // Keeps the directory after destruction even if the test passes.
    void keep() { keep_ = true; }

private:
    std::filesystem::path path_;
    bool keep_ = false;
};

// The bytes of the file at `path`, as they stand; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

} // namespace testsupport

// SPDX-License-Identifier: MIT
#include "tests/support/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

// Gives a test its own directory and plain byte-wise file access. The constructor makes the
// directory, write_file() fills it, and the destructor removes it or leaves it for inspection.
TempDir::TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path root = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    std::string pattern = (root / "ferolan-test-XXXXXX").string();
    // mkdtemp() overwrites the six X's in place, so it needs a writable, null-terminated copy;
    // pattern stays intact for the error message.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = std::filesystem::absolute(buffer.data());
}

TempDir::~TempDir() {
    if (keep_ || ::testing::Test::HasFailure()) {
        std::cerr << "kept test directory: " << path_.string() << '\n';
        return;
    }
    std::error_code ec;
    // The overload with an error code reports failure there instead of throwing, which in a
    // destructor would end the process.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write_file(const std::filesystem::path& name,
                                          std::string_view bytes) const {
    std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a write that fails only then is still caught by the
    // check below.
    out.close();
    if (!out) {
        throw std::system_error(errno, std::generic_category(), "write " + file.string());
    }
    return file;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace testsupport

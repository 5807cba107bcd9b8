// SPDX-License-Identifier: MIT
#include "tests/support/atomic_file.hpp"

#include <fstream>
#include <stdexcept>

namespace testsupport {

// Fills a sibling .tmp file, closes it where the inner scope ends, then renames it onto the
// target, so the text appears there in one step.
void write_atomically(const std::filesystem::path& path, const std::string& content) {
    const std::filesystem::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << content;
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + tmp.string());
        }
    }
    std::filesystem::rename(tmp, path);
}

} // namespace testsupport

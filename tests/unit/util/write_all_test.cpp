// SPDX-License-Identifier: MIT
#include "core/util/file_descriptor.hpp"
#include "core/util/write_all.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(WriteAll, writes_every_byte_or_says_the_errno_that_stopped_it) {
    const std::string text(100000, 'x');
    {
        SCOPED_TRACE("a file takes it all");
        const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::tmpfile(), &std::fclose);
        ASSERT_NE(file, nullptr);
        const core::Result<void, std::error_code> wrote =
            core::write_all(::fileno(file.get()), text);
        EXPECT_TRUE(wrote.ok());
        struct stat status {};
        ASSERT_EQ(::fstat(::fileno(file.get()), &status), 0);
        EXPECT_EQ(status.st_size, static_cast<off_t>(text.size()));
    }
    {
        SCOPED_TRACE("a full device takes nothing");
        const core::FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
        ASSERT_GE(full.get(), 0);
        const core::Result<void, std::error_code> wrote = core::write_all(full.get(), text);
        ASSERT_FALSE(wrote.ok());
        EXPECT_EQ(wrote.error().value(), ENOSPC);
    }
}

} // namespace

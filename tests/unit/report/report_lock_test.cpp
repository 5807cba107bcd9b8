// SPDX-License-Identifier: MIT
#include "core/report/report_lock.hpp"
#include "core/util/file_descriptor.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using core::ReportLockKind;

// Two runs are two descriptors of their own: flock keeps them apart within one process too.
TEST(ReportLock, keeps_a_writer_apart_from_every_other_run_but_not_readers_from_each_other) {
    // Each row runs on a file of its own: `held` is locked through the first descriptor, then
    // `wanted` is tried through the second, and `taken` tells whether that second lock must
    // succeed.
    struct Case {
        ReportLockKind held;
        ReportLockKind wanted;
        bool taken;
    };
    // All four pairings of the two kinds; only shared with shared may coexist.
    const std::vector<Case> cases = {
        {ReportLockKind::exclusive, ReportLockKind::exclusive, false},
        {ReportLockKind::exclusive, ReportLockKind::shared, false},
        {ReportLockKind::shared, ReportLockKind::exclusive, false},
        {ReportLockKind::shared, ReportLockKind::shared, true},
    };
    for (const Case& c : cases) {
        // A new directory and file for each row, so no lock of an earlier row can decide this one.
        const testsupport::TempDir dir;
        const std::string path = dir.write_file("report.jsonl", "").string();
        const core::FileDescriptor first(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        // Opened anew rather than duplicated: a flock belongs to the open file description, so a
        // duplicate would share the first lock and never conflict with it.
        const core::FileDescriptor second(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        // Fatal, since without the first lock held the second call would prove nothing.
        ASSERT_TRUE(core::lock_report(first.get(), path, c.held));
        const core::Result<void> locked = core::lock_report(second.get(), path, c.wanted);
        EXPECT_EQ(static_cast<bool>(locked), c.taken);
        // The error is read only where the lock was refused, as a success carries none.
        if (!c.taken) {
            EXPECT_EQ(locked.error().message, "report file '" + path +
                                                  "' is in use by another run of ferolan; "
                                                  "nothing was sent");
        }
    }
    // A device is shared by nature: two runs may both write their report to /dev/null.
    const core::FileDescriptor null_first(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const core::FileDescriptor null_second(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    EXPECT_TRUE(core::lock_report(null_first.get(), "/dev/null", ReportLockKind::exclusive));
    // The same pairing, exclusive after exclusive, is refused for the regular file above.
    EXPECT_TRUE(core::lock_report(null_second.get(), "/dev/null", ReportLockKind::exclusive));
}

} // namespace

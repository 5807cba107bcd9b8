// SPDX-License-Identifier: MIT
#include "core/report/report_file.hpp"
#include "core/report/secret_hider.hpp"
#include "tests/support/temp_dir.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <sys/resource.h>

#include <gtest/gtest.h>

namespace {

using testsupport::read_file;

// Writes outcomes to a ReportFile and reads the file back, covering the JSON lines, the hiding of
// secrets, opening and truncating, and writes that fail. A report is opened with its first secrets
// and can be given more later. Opening keeps what the file holds, and truncate empties it before
// the new lines. After a failed write the report takes no further lines and keeps the reason.
TEST(ReportFile, writes_one_json_line_per_outcome_without_secrets) {
    const testsupport::TempDir dir;
    const std::string path = (dir.path() / "report.jsonl").string();
    {
        // The empty secret in the list must match nothing; otherwise "***" would turn up all
        // through the text.
        core::ReportFile report =
            core::ReportFile::open(path, {"gitea-secret", "", "ghp_secret"}).value();
        // The record is not part of the JSON line: "message" comes from the judgement's reason and
        // is null here.
        report.write(
            {.url = "https://h/o/p.git",
             .name = "p",
             .judgement = {.kind = core::OutcomeKind::created, .status = 201, .full_name = "me/p"},
             .record = "Repository me/p has been created"});
        // Secrets are hidden in the url as well as in the reason. The line feed becomes a JSON
        // escape, so the outcome still takes up one line.
        report.write({.url = "https://x:ghp_secret@h/o/q",
                      .name = "q",
                      .judgement = {.kind = core::OutcomeKind::refused,
                                    .status = 422,
                                    .reason = "bad token gitea-secret\n\xff"}});
        report.write({.url = "https://h/o/r",
                      .name = "r",
                      .judgement = {.kind = core::OutcomeKind::not_started}});
        // The passwords of the run are known once its list is complete.
        report.hide_secrets(core::run_secrets({"gitea-secret"}, {"ssh://bob:p%40ss@h/o/s"}));
        // The password appears encoded as "p%40ss" in the url and decoded as "p@ss" in the reason;
        // both forms must be hidden.
        report.write(
            {.url = "ssh://bob:p%40ss@h/o/s",
             .name = "s",
             .judgement = {.kind = core::OutcomeKind::refused,
                           .status = 422,
                           .reason = "cloning from 'ssh://bob:p@ss@h/o/s' is not allowed"}});
        EXPECT_EQ(report.failure(), std::nullopt);
    }
    EXPECT_EQ(read_file(path),
              R"({"url":"https://h/o/p.git","name":"p","outcome":"created","status":201,)"
              R"("message":null,"full_name":"me/p"})"
              "\n"
              R"({"url":"https://x:***@h/o/q","name":"q","outcome":"refused","status":422,)"
              R"("message":"bad token ***\n)"
              "\xEF\xBF\xBD" // U+FFFD for the byte that is not UTF-8
              R"(","full_name":null})"
              "\n"
              R"({"url":"https://h/o/r","name":"r","outcome":"not_started","status":null,)"
              R"("message":null,"full_name":null})"
              "\n"
              R"({"url":"ssh://bob:***@h/o/s","name":"s","outcome":"refused","status":422,)"
              R"("message":"cloning from 'ssh://bob:***@h/o/s' is not allowed","full_name":null})"
              "\n");
}

// The parent directory does not exist, and opening does not create it.
TEST(ReportFile, that_cannot_be_created_says_which_and_why) {
    const testsupport::TempDir dir;
    const std::string path = (dir.path() / "missing" / "report.jsonl").string();
    const auto report = core::ReportFile::open(path, {});
    ASSERT_FALSE(report) << "opened " << path;
    EXPECT_EQ(report.error().message,
              "cannot write report file '" + path + "': No such file or directory");
}

TEST(ReportFile, keeps_what_the_file_holds_until_it_is_truncated) {
    const testsupport::TempDir dir;
    const std::string path = (dir.path() / "report.jsonl").string();
    // Opening alone creates the file, empty, before anything is written.
    ASSERT_TRUE(core::ReportFile::open(path, {}));
    EXPECT_EQ(read_file(path), "");
    dir.write_file("report.jsonl", "the last run's line\n");
    // Opened a second time over existing text, which has to survive until truncate is called.
    core::ReportFile report = core::ReportFile::open(path, {}).value();
    EXPECT_EQ(read_file(path), "the last run's line\n");
    ASSERT_TRUE(report.truncate());
    EXPECT_EQ(read_file(path), "");
    report.write({.url = "https://h/o/r",
                  .name = "r",
                  .judgement = {.kind = core::OutcomeKind::not_started}});
    // Read while the report is still open, so the line must have reached the file when write
    // returned. It stands at the start, with nothing of the old text before it.
    EXPECT_EQ(read_file(path), R"({"url":"https://h/o/r","name":"r","outcome":"not_started",)"
                               R"("status":null,"message":null,"full_name":null})"
                               "\n");
}

// The process may write at most `bytes` to any file while this lives; a write past that fails
// with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    // The signal is ignored first, in the initializer, so that no write can raise it once the
    // limit is lowered in the body.
    explicit FileSizeLimit(rlim_t bytes) : saved_action_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Only the soft limit is lowered. A lowered hard limit could not be raised again by an
        // ordinary process, and the destructor would fail to restore it.
        const rlimit limit{.rlim_cur = bytes, .rlim_max = saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // A copy or a moved-from object would restore the limit a second time, possibly while another
    // object still needs it.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    FileSizeLimit(FileSizeLimit&&) = delete;
    FileSizeLimit& operator=(FileSizeLimit&&) = delete;
    // Undone in reverse order: the limit is raised before the signal gets its old action back, so
    // the low limit is never in force without the signal being ignored.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, saved_action_);
    }

private:
    void (*saved_action_)(int);
    rlimit saved_{};
};

// Covers two ways of failing: a write that takes no byte at all, and one that stops in the middle
// of a line and leaves a piece to be removed.
TEST(ReportFile, that_fills_up_keeps_only_whole_lines_and_says_why) {
    const core::Outcome first{
        .url = "https://h/o/a", .name = "a", .judgement = {.kind = core::OutcomeKind::created}};
    const core::Outcome later{
        .url = "https://h/o/b", .name = "b", .judgement = {.kind = core::OutcomeKind::created}};
    {
        SCOPED_TRACE("a full device takes nothing");
        // On Linux this device can be opened like a file, but each write to it fails with ENOSPC.
        core::ReportFile report = core::ReportFile::open("/dev/full", {}).value();
        ASSERT_TRUE(report.truncate());
        report.write(first);
        ASSERT_TRUE(report.failure());
        EXPECT_EQ(report.failure()->message, std::strerror(ENOSPC));
    }
    SCOPED_TRACE("a file that reaches its size limit within a line");
    const testsupport::TempDir dir;
    const std::string path = (dir.path() / "report.jsonl").string();
    core::ReportFile report = core::ReportFile::open(path, {}).value();
    ASSERT_TRUE(report.truncate());
    report.write(first);
    // The text after one complete line, kept both to place the limit and to compare with at the
    // end.
    const std::string whole = read_file(path);
    {
        // Leaves room for 10 bytes of the next line, which is longer than that, so its start can
        // reach the file before the limit is hit.
        const FileSizeLimit limit(whole.size() + 10);
        report.write(later);
    }
    // Room again, but the report already lacks a line: a later one would leave a gap.
    report.write(later);
    ASSERT_TRUE(report.failure());
    // The reason is still that of the first failure, although the limit was lifted before the last
    // write.
    EXPECT_EQ(report.failure()->message, std::strerror(EFBIG));
    // Neither the 10 bytes that fitted nor the line written after the limit was lifted may be in
    // the file.
    EXPECT_EQ(read_file(path), whole);
}

} // namespace

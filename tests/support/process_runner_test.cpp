// SPDX-License-Identifier: MIT
#include "tests/support/process_runner.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/unique_fd.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// Tests of the support code the other tests lean on: running child processes, splitting and
// cleaning their output, and temporary directories. The runner tests start small shell commands
// and compare exit status, signal, captured streams and timing with what the command must produce.
// Both ways of running are covered: run_process, which returns a finished result, and
// start_process, whose handle is inspected and signalled before wait() collects it. The commands
// rely on a POSIX shell and on /proc, so they need Linux.
TEST(ProcessRunner, CapturesExitCodeAndBothStreams) {
    const RunResult r = run_process({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
}

// Far more than a pipe buffer in every direction at once: only works if nothing blocks.
TEST(ProcessRunner, MovesLargeStreamsWithoutDeadlock) {
    // 4 << 20 is 4194304 bytes, far above the 64 KiB a Linux pipe holds by default.
    const std::string input(4 << 20, 'i');
    RunOptions options;
    options.stdin_data = input;
    // The shell runs head to its end before cat reads any input, so the runner must drain stderr
    // while its own write to stdin is stalled.
    const RunResult r = run_process({"sh", "-c", "head -c 3000000 /dev/zero >&2; cat"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.describe();
    EXPECT_EQ(r.out.size(), input.size());
    EXPECT_EQ(r.out, input);
    EXPECT_EQ(r.err.size(), 3000000U);
    EXPECT_EQ(run_process({"cat"}).out, "") << "stdin defaults to /dev/null";
}

TEST(ProcessRunner, AppliesEnvironmentAndWorkingDirectory) {
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    options.env = {{"FEROLAN_TEST_VAR", "set"}, {"LC_ALL", std::nullopt}, {"LANG", "C"}};
    ::setenv("LC_ALL", "C.UTF-8", 1);
    // LC_ALL is set in this process, so "unset" can appear only if the runner removed it:
    // ${LC_ALL-unset} falls back for a missing variable, not for an empty one.
    const RunResult r = run_process(
        {"sh", "-c",
         R"(printf '%s|%s|%s|%s' "$FEROLAN_TEST_VAR" "${LC_ALL-unset}" "$LANG" "$PWD")"},
        options);
    EXPECT_EQ(r.out, "set|unset|C|" + dir.path().string());

    options.inherit_environment = false;
    options.env = {{"ONLY", "1"}};
    // env is named by its full path because the child gets no PATH, and it is run without a shell,
    // which could add variables such as PWD.
    EXPECT_EQ(run_process({"/usr/bin/env"}, options).out, "ONLY=1\n");
}

TEST(ProcessRunner, ChildGetsOnlyStandardDescriptors) {
    TempDir dir;
    // Without O_CLOEXEC this descriptor would survive exec and show up in the child's list, unless
    // the runner keeps it out.
    const UniqueFd leaked(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)); // no O_CLOEXEC
    ASSERT_TRUE(leaked.valid());
    const RunResult r = run_process({"sh", "-c", "ls /proc/$$/fd"});
    EXPECT_EQ(split_lines(r.out), (std::vector<std::string>{"0", "1", "2"})) << r.describe();
}

TEST(ProcessRunner, SendsStdoutToAFileOrClosesIt) {
    const TempDir dir;
    const std::string file = (dir.path() / "out.txt").string();
    RunOptions to_file;
    to_file.stdout_file = file;
    RunOptions closed;
    closed.close_stdout = true;
    // With stdout closed the first echo fails, its complaint goes to /dev/null, and the fallback
    // writes the one line expected on stderr.
    const std::vector<std::string> argv = {"sh", "-c", "echo out 2>/dev/null || echo closed >&2"};

    const RunResult written = run_process(argv, to_file);
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(written.err, "");
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "out\n");

    const RunResult none = run_process(argv, closed);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "closed\n");
}

TEST(ProcessRunner, KillsTheProcessGroupOnTimeout) {
    RunOptions options;
    options.timeout = 300ms;
    // The grandchild keeps stdout open; the runner must still return.
    const RunResult r = run_process({"sh", "-c", "sleep 30 & sleep 30"}, options);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    // Waiting for end of file on stdout would take the full 30 seconds of the sleeps.
    EXPECT_LT(r.duration, 5s);
}

TEST(ProcessRunner, AsyncProcessCanBeInspectedAndSignalled) {
    RunningProcess p = start_process({"sleep", "30"});
    // The length is explicit because the text holds NULs: 5 + 1 + 2 + 1 = 9. The literal is split
    // because "\030" would be read as one octal escape.
    const std::string expected("sleep\0"
                               "30\0",
                               9);
    // Until the child has called exec, /proc shows the test's own command line.
    std::string args;
    // At most 500 tries 10 ms apart, so about 5 seconds of sleeping before the check below fails.
    for (int attempt = 0; attempt < 500 && args != expected; ++attempt) {
        std::ifstream cmdline("/proc/" + std::to_string(p.pid()) + "/cmdline");
        args.assign(std::istreambuf_iterator<char>(cmdline), {});
        if (args != expected) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(args, expected);
    EXPECT_TRUE(p.send_signal(SIGTERM));
    const RunResult r = p.wait();
    EXPECT_EQ(r.signal, SIGTERM);
    // Once wait() has reaped the child, the kernel may give its pid to another process.
    EXPECT_FALSE(p.send_signal(SIGTERM)) << "a reaped child must not be signalled";
}

TEST(ProcessRunner, SpawnFailureThrows) {
    EXPECT_THROW((void)run_process({"/nonexistent/ferolan-binary"}), std::system_error);
}

TEST(TextHelpers, SplitLinesAndStripAnsi) {
    // A final newline ends the last line and opens no empty one, while a blank line in the middle
    // is kept.
    const std::vector<std::pair<std::string, std::vector<std::string>>> lines = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\n\nc", {"a", "b", "", "c"}},
    };
    for (const auto& [text, expected] : lines) {
        EXPECT_EQ(split_lines(text), expected) << text;
    }
    // Complete "ESC [" sequences go; an OSC title and a sequence cut off before its final byte
    // stay as they are.
    const std::vector<std::pair<std::string, std::string>> ansi = {
        {"\x1b[31mred\x1b[0m", "red"}, {"a\x1b[2Jb\x1b[1;31;4mc", "abc"},
        {"\x1b[?25lhidden", "hidden"}, {"keep \x1b]0;title\x07 osc", "keep \x1b]0;title\x07 osc"},
        {"cut \x1b[", "cut \x1b["},
    };
    for (const auto& [text, expected] : ansi) {
        EXPECT_EQ(strip_ansi(text), expected);
    }
}

TEST(TempDir, WritesFilesAndCleansUp) {
    std::filesystem::path where;
    {
        TempDir dir;
        where = dir.path();
        const auto file = dir.write_file("sub/list.txt", "a\nb\n");
        std::ifstream in(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a\nb\n");
        EXPECT_EQ(std::filesystem::status(where).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
    }
    // TempDir keeps its directory once the test has failed, so a failure above makes this check
    // fail too.
    EXPECT_FALSE(std::filesystem::exists(where));
}

} // namespace

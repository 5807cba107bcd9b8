// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// How to run a child process.
struct RunOptions {
    // Working directory of the child; empty keeps the caller's.
    std::filesystem::path cwd;
    // Start from the caller's environment (true) or from an empty one (false).
    bool inherit_environment = true;
    // Variables to set (a value) or remove (std::nullopt), e.g. {"LC_ALL", std::nullopt}.
    std::map<std::string, std::optional<std::string>> env;
    // Bytes fed to the child's stdin, which then sees end of file; nothing means /dev/null.
    std::optional<std::string> stdin_data;
    // The child's stdout goes to this file, opened for writing (e.g. "/dev/full"), instead of
    // the pipe collected in RunResult::out.
    std::optional<std::filesystem::path> stdout_file;
    // The child starts with its stdout closed, as after `>&-`; overrides stdout_file.
    bool close_stdout = false;
    // After this long the child's process group gets SIGKILL and the result is `timed_out`.
    std::chrono::milliseconds timeout{std::chrono::seconds(120)};
};

// What a finished child did.
struct RunResult {
    // Exit status when the child exited normally, else -1.
    int exit_code = -1;
    // The signal that ended the child, else 0.
    int signal = 0;
    // The timeout passed and the child was killed.
    bool timed_out = false;
    // Everything the child wrote to stdout.
    std::string out;
    // Everything the child wrote to stderr.
    std::string err;
    // From spawning to reaping.
    std::chrono::milliseconds duration{0};

    // One line for failure messages: how it ended, how long it took, and its stderr.
    [[nodiscard]] std::string describe() const;
};

// A child started by start_process(); owns it until wait() (the destructor kills and reaps it).
class RunningProcess {
public:
    // Holds the state shared with the thread that collects the child's output.
    struct State;

    // Takes over a started child.
    explicit RunningProcess(std::shared_ptr<State> state);
    RunningProcess(RunningProcess&&) noexcept;
    RunningProcess& operator=(RunningProcess&&) noexcept;
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;
    // Kills the child (SIGKILL) if it still runs and reaps it.
    ~RunningProcess();

    // Process id of the child (valid until wait() returns).
    [[nodiscard]] pid_t pid() const;
    // Sends `sig` to the child unless it has already been reaped; false if it was.
    bool send_signal(int sig) const;
    // Waits until the child's standard error holds `text`; false when its output ends or
    // `timeout` passes first (a bound against a hang, not a pace).
    [[nodiscard]] bool wait_for_error_text(std::string_view text,
                                           std::chrono::milliseconds timeout) const;
    // Waits for the child to end and for its output to be collected. Call once.
    RunResult wait();

private:
    std::shared_ptr<State> state_;
};

// Starts argv (argv[0] looked up in PATH when it has no '/') with posix_spawn, so it is safe
// in a multi-threaded test process. Throws std::system_error when the spawn fails.
[[nodiscard]] RunningProcess start_process(const std::vector<std::string>& argv,
                                           const RunOptions& options = {});

// Runs argv to completion and returns what it did.
[[nodiscard]] RunResult run_process(const std::vector<std::string>& argv,
                                    const RunOptions& options = {});

// Splits text at '\n' (a '\r' before it is dropped); a final line feed ends the last line
// rather than starting an empty one.
[[nodiscard]] std::vector<std::string> split_lines(std::string_view text);

// Removes CSI sequences (ESC '[' parameters and intermediates, then a final byte) so
// assertions can look at plain text; other bytes are left as they are.
[[nodiscard]] std::string strip_ansi(std::string_view text);

} // namespace testsupport

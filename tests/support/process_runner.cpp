// SPDX-License-Identifier: MIT
#include "tests/support/process_runner.hpp"

#include "tests/support/unique_fd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long to keep reading after the child exited, in case a grandchild still holds the pipes.
constexpr auto kDrainGrace = 2s;

[[noreturn]] void throw_errno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Close-on-exec so that children spawned concurrently by other threads do not inherit them.
std::pair<UniqueFd, UniqueFd> make_pipe() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        throw_errno(errno, "pipe2");
    }
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::vector<std::string> build_environment(const RunOptions& options) {
    std::map<std::string, std::string> vars;
    if (options.inherit_environment) {
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const auto eq = entry.find('=');
            if (eq != std::string::npos) {
                vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
            }
        }
    }
    for (const auto& [name, value] : options.env) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (const auto& [name, value] : vars) {
        out.push_back(name);
        out.back().append("=").append(value);
    }
    return out;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

} // namespace

struct RunningProcess::State {
    pid_t pid = -1;
    Clock::time_point started;
    Clock::time_point deadline;
    UniqueFd in;
    UniqueFd out;
    UniqueFd err;
    std::string input;
    std::thread collector;
    RunResult result;

    // Guards `reaped`, so a signal can never hit a recycled pid.
    mutable std::mutex mutex;
    bool reaped = false;

    // Guards result.err and `collected` while the collector runs; `err_grew` tells of either.
    std::mutex err_mutex;
    std::condition_variable err_grew;
    bool collected = false;

    bool signal_child(int sig) const {
        std::lock_guard lock(mutex);
        if (reaped) {
            return false;
        }
        return ::kill(pid, sig) == 0;
    }

    // Kills the whole process group (the child leads its own), grandchildren included.
    void kill_group() const {
        std::lock_guard lock(mutex);
        if (!reaped) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
    }

    // True once the child has exited; leaves it a zombie so its pid stays reserved.
    bool child_exited() const {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
    }

    void collect() {
        std::size_t written = 0;
        std::optional<Clock::time_point> exited_at;
        std::array<char, 65536> buffer{};
        while ((out.valid() || err.valid() || in.valid()) && still_ours(exited_at)) {
            std::vector<pollfd> fds = open_pipes();
            // Wake regularly to notice the deadline and the child's exit.
            if (::poll(fds.data(), fds.size(), 50) < 0 && errno != EINTR) {
                break;
            }
            for (const pollfd& p : fds) {
                if (p.revents == 0) {
                    continue;
                }
                if (p.fd == in.get()) {
                    feed_stdin(p.revents, written);
                } else if (p.fd == out.get()) {
                    drain(out, result.out, buffer);
                } else {
                    {
                        const std::lock_guard lock(err_mutex);
                        drain(err, result.err, buffer);
                    }
                    err_grew.notify_all();
                }
            }
        }
        in.reset();
        out.reset();
        err.reset();
        {
            const std::lock_guard lock(err_mutex);
            collected = true;
        }
        err_grew.notify_all();
        reap();
    }

    // Kills the child's group at the deadline; false once the child has exited more than
    // kDrainGrace ago, as then a grandchild keeps the pipes open and what it writes is not ours.
    bool still_ours(std::optional<Clock::time_point>& exited_at) {
        const auto now = Clock::now();
        if (!result.timed_out && now >= deadline) {
            result.timed_out = true;
            kill_group();
        }
        if (!exited_at && child_exited()) {
            exited_at = now;
        }
        return !exited_at || now - *exited_at <= kDrainGrace;
    }

    // The pipes to the child still open, to poll.
    std::vector<pollfd> open_pipes() const {
        std::vector<pollfd> fds;
        if (out.valid()) {
            fds.push_back({out.get(), POLLIN, 0});
        }
        if (err.valid()) {
            fds.push_back({err.get(), POLLIN, 0});
        }
        if (in.valid()) {
            fds.push_back({in.get(), POLLOUT, 0});
        }
        return fds;
    }

    // Writes what the child's stdin can take of the input not yet `written`.
    void feed_stdin(short revents, std::size_t& written) {
        if ((revents & (POLLERR | POLLHUP)) != 0) {
            in.reset(); // the child closed its stdin
            return;
        }
        const ssize_t n = ::write(in.get(), input.data() + written, input.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        }
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
            in.reset();
        }
    }

    // Appends what `source` holds to `sink`; closes `source` at its end.
    static void drain(UniqueFd& source, std::string& sink, std::array<char, 65536>& buffer) {
        const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
        if (n > 0) {
            sink.append(buffer.data(), static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            source.reset();
        }
    }

    // Waits for the child to end, under the deadline, and records how it ended.
    void reap() {
        // The pipes can close before the child ends; the deadline still applies.
        while (!child_exited()) {
            if (!result.timed_out && Clock::now() >= deadline) {
                result.timed_out = true;
                kill_group();
            }
            std::this_thread::sleep_for(10ms);
        }
        int status = 0;
        {
            std::lock_guard lock(mutex);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            reaped = true;
        }
        result.duration =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        if (WIFEXITED(status)) {
            result.exit_code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
    }
};

std::string RunResult::describe() const {
    std::string how;
    if (timed_out) {
        how = "timed out and was killed";
    } else if (signal != 0) {
        how = "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    } else {
        how = "exited with " + std::to_string(exit_code);
    }
    return how + " after " + std::to_string(duration.count()) + " ms; stderr:\n" + err;
}

RunningProcess::RunningProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}
RunningProcess::RunningProcess(RunningProcess&&) noexcept = default;
RunningProcess& RunningProcess::operator=(RunningProcess&& other) noexcept {
    if (this != &other) {
        if (state_ && state_->collector.joinable()) {
            state_->kill_group();
            state_->collector.join();
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

RunningProcess::~RunningProcess() {
    if (state_ && state_->collector.joinable()) {
        state_->kill_group();
        state_->collector.join();
    }
}

pid_t RunningProcess::pid() const {
    return state_->pid;
}

bool RunningProcess::send_signal(int sig) const {
    return state_->signal_child(sig);
}

bool RunningProcess::wait_for_error_text(std::string_view text,
                                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->err_mutex);
    return state_->err_grew.wait_for(lock, timeout, [&] {
        return state_->result.err.find(text) != std::string::npos || state_->collected;
    }) && state_->result.err.find(text) != std::string::npos;
}

RunResult RunningProcess::wait() {
    if (state_->collector.joinable()) {
        state_->collector.join();
    }
    return state_->result;
}

RunningProcess start_process(const std::vector<std::string>& argv, const RunOptions& options) {
    if (argv.empty()) {
        throw std::invalid_argument("start_process: empty argv");
    }
    // A child's write to a pipe we already closed must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);

    auto state = std::make_shared<RunningProcess::State>();
    auto [out_read, out_write] = make_pipe();
    auto [err_read, err_write] = make_pipe();
    UniqueFd in_read;
    UniqueFd in_write;
    if (options.stdin_data) {
        std::tie(in_read, in_write) = make_pipe();
    } else {
        in_read = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!in_read.valid()) {
            throw_errno(errno, "open /dev/null");
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_read.get(), STDIN_FILENO);
    if (options.close_stdout) {
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    } else if (options.stdout_file) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdout_file->c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
    // Nothing else of the test process (server sockets, other children's pipes) leaks in.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (!options.cwd.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    }

    // Own process group (so a timeout can kill grandchildren too), no blocked signals and
    // default dispositions: the test process may block or ignore some, children must not inherit
    // it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> args = argv;
    std::vector<std::string> env = build_environment(options);
    std::vector<char*> c_args = c_strings(args);
    std::vector<char*> c_env = c_strings(env);

    state->started = Clock::now();
    state->deadline = state->started + options.timeout;
    const bool search_path = argv[0].find('/') == std::string::npos;
    const int rc =
        search_path
            ? ::posix_spawnp(&state->pid, c_args[0], &actions, &attr, c_args.data(), c_env.data())
            : ::posix_spawn(&state->pid, c_args[0], &actions, &attr, c_args.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        throw_errno(rc, "posix_spawn " + argv[0]);
    }

    set_nonblocking(out_read.get());
    set_nonblocking(err_read.get());
    state->out = std::move(out_read);
    state->err = std::move(err_read);
    if (options.stdin_data) {
        set_nonblocking(in_write.get());
        state->input = *options.stdin_data;
        state->in = std::move(in_write);
        if (state->input.empty()) {
            state->in.reset();
        }
    }
    // Our copies of the child's ends must go, or we would never see end of file.
    in_read.reset();
    out_write.reset();
    err_write.reset();

    state->collector = std::thread([raw = state.get()] { raw->collect(); });
    return RunningProcess(std::move(state));
}

RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options) {
    return start_process(argv, options).wait();
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        if (nl == std::string_view::npos) {
            break;
        }
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string strip_ansi(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\x1b' || i + 1 >= text.size() || text[i + 1] != '[') {
            out += text[i];
            continue;
        }
        std::size_t j = i + 2;
        while (j < text.size() && text[j] >= 0x20 && text[j] <= 0x3f) {
            ++j; // parameter bytes 0x30-0x3f and intermediate bytes 0x20-0x2f
        }
        if (j < text.size() && text[j] >= 0x40 && text[j] <= 0x7e) {
            i = j; // the final byte ends the sequence
        } else {
            out += text[i]; // not a complete sequence: keep it visible
        }
    }
    return out;
}

} // namespace testsupport

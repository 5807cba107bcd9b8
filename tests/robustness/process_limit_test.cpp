// SPDX-License-Identifier: MIT
// The program under real limits of the process: the kernel refuses threads, or allows few file
// descriptors, and every repository is still mirrored, or, with no thread at all, nothing is
// sent and the run says why.

#include "core/net/curl_handle.hpp"
#include "core/repo_creator.hpp"
#include "core/util/process.hpp"
#include "core/util/result.hpp"
#include "tests/robustness/robustness_checks.hpp"
#include "tests/support/expected_records.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using core::Result;
using testsupport::FakeGitea;

std::vector<std::string> slow_urls(const std::string& tag, std::size_t count, long delay_ms) {
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < count; ++i) {
        urls.push_back("https://github.com/limits/slow-" + std::to_string(delay_ms) + "-" + tag +
                       "-" + std::to_string(i));
    }
    return urls;
}

// Each URL got exactly its success record, and nothing else was logged.
void expect_all_created(const testsupport::RunResult& result,
                        const std::vector<std::string>& urls) {
    ASSERT_EQ(result.exit_code, 0) << result.describe();
    const auto counts = robustness::count_messages(testsupport::outcome_records(result));
    for (const std::string& url : urls) {
        const std::string name = url.substr(url.rfind('/') + 1);
        const auto found = counts.find("INFO " + testsupport::created_record("ferolan/" + name));
        EXPECT_TRUE(found != counts.end() && found->second == 1) << name;
    }
    EXPECT_EQ(counts.size(), urls.size()) << result.out.substr(0, 2000);
}

// What user "nobody" runs: a copy of the program, and of the sanitizer suppressions it reads,
// in a directory of mode 0755 under /tmp, made for the test and removed after it. The build
// itself may sit where nobody cannot reach it (a checkout in a home directory of mode 0700).
class ReachableByNobody {
public:
    ReachableByNobody() {
        std::string pattern = "/tmp/ferolan-nobody-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        }
        dir_ = pattern;
        using std::filesystem::perms;
        constexpr perms READ_AND_RUN = perms::owner_all | perms::group_read | perms::group_exec |
                                       perms::others_read | perms::others_exec;
        std::filesystem::permissions(dir_, READ_AND_RUN);
        program_ = dir_ / "ferolan";
        std::filesystem::copy_file(testsupport::ferolan(), program_);
        std::filesystem::permissions(program_, READ_AND_RUN);
        copy_suppressions();
    }
    ReachableByNobody(const ReachableByNobody&) = delete;
    ReachableByNobody& operator=(const ReachableByNobody&) = delete;
    ~ReachableByNobody() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
    // The options of a run of the copy: in its directory, with the copied suppressions.
    [[nodiscard]] testsupport::RunOptions run_options() const {
        testsupport::RunOptions options = testsupport::run_options(dir_);
        if (tsan_options_) {
            options.env["TSAN_OPTIONS"] = *tsan_options_;
        }
        return options;
    }
    // `arguments` as run by `wrapper`, the copy in place of the built program.
    [[nodiscard]] std::vector<std::string> command(const testsupport::RunArguments& arguments,
                                                   const std::vector<std::string>& wrapper) const {
        std::vector<std::string> argv = arguments.under(wrapper);
        argv.at(wrapper.size()) = program_.string();
        return argv;
    }

private:
    // ThreadSanitizer stops a program whose suppressions file it cannot read.
    void copy_suppressions() {
        const char* const options = std::getenv("TSAN_OPTIONS");
        constexpr std::string_view key = "suppressions=";
        const std::string_view text = options != nullptr ? options : "";
        const std::size_t at = text.find(key);
        if (at == std::string_view::npos) {
            return;
        }
        const std::size_t from = at + key.size();
        const std::size_t to = std::min(text.find_first_of(": ", from), text.size());
        const std::filesystem::path copy = dir_ / "tsan.supp";
        std::filesystem::copy_file(std::string(text.substr(from, to - from)), copy);
        std::filesystem::permissions(copy, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::others_read |
                                               std::filesystem::perms::group_read);
        tsan_options_ = fmt::format("{}{}{}", text.substr(0, from), copy.string(), text.substr(to));
    }

    std::filesystem::path dir_;
    std::filesystem::path program_;
    std::optional<std::string> tsan_options_;
};

// The command that runs the program after it as "nobody" under a limit of `threads` threads, or
// why that cannot be done here. A limit on this user's processes would count whatever else the
// user runs meanwhile (other tests among them); "nobody" runs nothing else, while the test holds
// a NobodysTurn. Root itself ignores RLIMIT_NPROC.
Result<std::vector<std::string>, std::string> under_thread_limit(std::size_t threads,
                                                                 const ReachableByNobody& copy) {
    const std::vector<std::string> prefix = robustness::as_nobody();
    if (!robustness::running_as_root() || prefix.empty()) {
        return std::string("needs root and setpriv");
    }
    std::vector<std::string> help = prefix;
    help.insert(help.end(), {(copy.dir() / "ferolan").string(), "--help"});
    if (const auto ran = testsupport::run_process(help, copy.run_options()); ran.exit_code != 0) {
        return fmt::format("user nobody cannot run a copy of the program in {}: {}",
                           copy.dir().string(), ran.describe());
    }
    std::vector<std::string> wrapper = prefix;
    wrapper.insert(wrapper.end(), {"/usr/bin/prlimit", "--nproc=" + std::to_string(threads)});
    return wrapper;
}

TEST(ProcessLimits, every_repository_is_mirrored_when_a_process_limit_refuses_threads) {
    const robustness::NobodysTurn turn;
    const ReachableByNobody copy;
    // Eight threads in all: the main thread, the log's and standard error's output threads,
    // the signal watcher (and a sanitizer's own) leave three or four workers, against ten jobs.
    constexpr std::size_t THREADS = 8;
    const auto wrapper = under_thread_limit(THREADS, copy);
    if (!wrapper) {
        GTEST_SKIP() << wrapper.error();
    }
    FakeGitea server;
    server.start();
    constexpr std::chrono::milliseconds HELD{100};
    const std::vector<std::string> urls = slow_urls("nproc", 60, HELD.count());

    const testsupport::RunResult result = testsupport::run_process(
        copy.command(testsupport::RunArguments(server.base_url()).jobs(10).urls(urls), *wrapper),
        copy.run_options());

    expect_all_created(result, urls);
    EXPECT_EQ(server.migration_count(), urls.size());
    // The limit did bite: fewer requests at once than the ten jobs would allow.
    EXPECT_LE(robustness::peak_requests_in_flight(server.migrations(), HELD), THREADS - 1);
}

TEST(ProcessLimits, nothing_is_sent_when_the_system_refuses_every_worker_thread) {
    const robustness::NobodysTurn turn;
    const ReachableByNobody copy;
    const auto wrapper = under_thread_limit(1, copy);
    if (!wrapper) {
        GTEST_SKIP() << wrapper.error();
    }
    FakeGitea server;
    server.start();

    testsupport::RunOptions options = copy.run_options();
    // LeakSanitizer checks at exit from a thread of its own, which this limit forbids too.
    options.env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1";
    const testsupport::RunResult result = testsupport::run_process(
        copy.command(testsupport::RunArguments(server.base_url())
                         .urls({"https://github.com/limits/a", "https://github.com/limits/b"}),
                     *wrapper),
        options);

    EXPECT_EQ(result.exit_code, 1) << result.describe();
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("ferolan: error: the system refused to start a worker "
                                       "thread ("))
        << result.err;
    EXPECT_EQ(server.migration_count(), 0U);
}

TEST(ProcessLimits, open_files_are_raised_to_the_hard_limit_and_requests_kept_within_it) {
    const testsupport::TempDir dir;
    testsupport::FakeGiteaOptions options;
    // A handler thread for every request the run keeps in flight.
    options.worker_threads = 80;
    FakeGitea server(options);
    server.start();
    const auto run = [&](const std::string& tag, const std::string& limit) {
        const std::vector<std::string> urls = slow_urls(tag, 100, 100);
        const std::vector<std::string> argv = testsupport::RunArguments(server.base_url())
                                                  .jobs(64)
                                                  .urls(urls)
                                                  .under({"/usr/bin/prlimit", "--nofile=" + limit});
        return std::pair{urls,
                         testsupport::start_process(
                             argv, testsupport::run_options(dir.path(), robustness::LONG_RUN))};
    };
    // Sixteen descriptors are far too few for 64 transfers at once; the hard limit is not.
    auto [raised_urls, raised] = run("raised", "16:4096");
    // Where the limit cannot be raised, the requests in flight are bounded by it instead of
    // failing for want of a socket, and the run says so once.
    auto [bounded_urls, bounded] = run("bounded", "32:32");

    const testsupport::RunResult raised_result = raised.wait();
    expect_all_created(raised_result, raised_urls);
    EXPECT_EQ(raised_result.err.find("open-file limit"), std::string::npos) << raised_result.err;

    const testsupport::RunResult result = bounded.wait();
    expect_all_created(result, bounded_urls);
    const std::string warning = "ferolan: warning: the open-file limit (32) leaves room for ";
    std::vector<std::string> warnings;
    for (const std::string& line : testsupport::split_lines(result.err)) {
        if (line.starts_with("ferolan: ")) {
            warnings.push_back(line);
        }
    }
    ASSERT_EQ(warnings.size(), 1U) << result.err;
    ASSERT_TRUE(warnings[0].starts_with(warning)) << warnings[0];
    const std::size_t allowed = std::stoul(warnings[0].substr(warning.size()));
    EXPECT_TRUE(warnings[0].ends_with(" at once, not 64; raise it with ulimit -n")) << warnings[0];
    EXPECT_GE(allowed, 1U);
    EXPECT_LE(allowed, 32U / core::DESCRIPTORS_PER_REQUEST);
    // Both runs share the server: the bounded run's requests are counted apart.
    std::vector<testsupport::RecordedRequest> bounded_requests = server.migrations();
    std::erase_if(bounded_requests, [](const testsupport::RecordedRequest& request) {
        return request.repo_name.find("-bounded-") == std::string::npos;
    });
    EXPECT_EQ(bounded_requests.size(), bounded_urls.size());
    EXPECT_LE(robustness::peak_requests_in_flight(bounded_requests, std::chrono::milliseconds(100)),
              allowed);
}

// Holds every descriptor the open-file limit allows but `left`, with a low soft limit (restored
// on destruction) so that few are needed.
class DescriptorsTaken {
public:
    explicit DescriptorsTaken(std::size_t left) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
        ::setrlimit(RLIMIT_NOFILE, &low);
        while (true) {
            testsupport::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            if (!fd.valid()) {
                break;
            }
            held_.push_back(std::move(fd));
        }
        held_.resize(held_.size() - std::min(left, held_.size()));
    }
    DescriptorsTaken(const DescriptorsTaken&) = delete;
    DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;
    ~DescriptorsTaken() {
        held_.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<testsupport::UniqueFd> held_;
};

TEST(ProcessLimits, a_request_that_finds_no_descriptor_is_not_sent_and_blames_this_machine) {
    if (robustness::SANITIZED) {
        GTEST_SKIP() << "UBSan reads memory through a pipe and fails of its own without a "
                        "descriptor";
    }
    const core::CurlGlobal curl;
    // A listening socket and no thread: a server in this process would open and close
    // descriptors of its own (a connection it accepted, say) while the test counts the free
    // ones. A request that left would wait in the backlog, so it is seen there, and its short
    // time-out ends it.
    const testsupport::UniqueFd listener(
        ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ASSERT_TRUE(listener.valid());
    const int port = testsupport::bind_loopback(listener.get());
    ASSERT_EQ(::listen(listener.get(), 8), 0);
    core::TransferSettings settings;
    settings.connect_timeout = std::chrono::seconds(5);
    settings.total_timeout = std::chrono::seconds(5);
    const core::RepositoryCreator creator(fmt::format("http://127.0.0.1:{}", port),
                                          core::Headers{{"Authorization", "token x"}}, settings);
    // None left, or just the two of libcurl's wake-up pair: the connection's socket fails. (With
    // one left, libcurl goes on without the pair and the request is sent.)
    for (const std::size_t left : {0U, 2U}) {
        SCOPED_TRACE(left);
        core::Outcome outcome;
        {
            const DescriptorsTaken taken(left);
            outcome = creator.create_repository_mirror("https://github.com/limits/no-descriptor",
                                                       std::nullopt, std::nullopt);
        }
        EXPECT_EQ(outcome.judgement.kind, core::OutcomeKind::unreachable);
        EXPECT_EQ(outcome.judgement.reason,
                  "not sent: ferolan ran out of open files (its limit, ulimit -n, is reached)");
    }
    // Nothing connected (the listener does not block).
    EXPECT_EQ(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC), -1);
    EXPECT_EQ(errno, EAGAIN);
}

} // namespace

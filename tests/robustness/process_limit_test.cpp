// SPDX-License-Identifier: MIT
// The program under real limits of the process: the kernel refuses threads or file
// descriptors, and every repository is still mirrored, in about the time the work takes.

#include "core/worker.hpp"
#include "tests/robustness/robustness_checks.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/temp_dir.hpp"

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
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
        const auto found = counts.find("INFO Repository ferolan/" + name + " has been created");
        EXPECT_TRUE(found != counts.end() && found->second == 1) << name;
    }
    EXPECT_EQ(counts.size(), urls.size()) << result.out.substr(0, 2000);
}

// Peak virtual memory of a running process, in bytes.
std::size_t vm_peak(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmPeak:") {
            std::size_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

TEST(ProcessLimits, every_repository_is_mirrored_when_a_process_limit_refuses_threads) {
    // A limit on this user's processes would count whatever else the user runs meanwhile
    // (other tests among them); as root the run drops to "nobody", who runs nothing else.
    // Root itself ignores RLIMIT_NPROC.
    if (!robustness::running_as_root()) {
        GTEST_SKIP() << "runs only as root, which can run the program as nobody";
    }
    const std::vector<std::string> prefix = robustness::as_nobody();
    if (prefix.empty()) {
        GTEST_SKIP() << "setpriv is missing";
    }
    const testsupport::TempDir dir;
    std::vector<std::string> help = prefix;
    help.insert(help.end(), {robustness::ferolan(), "--help"});
    if (testsupport::run_process(help, robustness::run_options(dir.path())).exit_code != 0) {
        GTEST_SKIP() << "user nobody cannot run " << robustness::ferolan();
    }
    FakeGitea server;
    server.start();
    // Five threads in all: the main thread and at most four workers, against ten jobs.
    constexpr std::size_t THREADS = 5;
    constexpr std::chrono::milliseconds HELD{100};
    const std::vector<std::string> urls = slow_urls("nproc", 60, HELD.count());
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(),
                {"/usr/bin/prlimit", "--nproc=" + std::to_string(THREADS), robustness::ferolan(),
                 "-t", std::string(robustness::TOKEN), "-l", server.base_url(), "-j", "10", "-u"});
    argv.insert(argv.end(), urls.begin(), urls.end());

    const testsupport::RunResult result =
        testsupport::run_process(argv, robustness::run_options(dir.path()));

    expect_all_created(result, urls);
    EXPECT_EQ(server.request_count(), urls.size());
    // The limit did bite: fewer requests at once than the ten jobs would allow.
    EXPECT_LE(robustness::peak_requests_in_flight(server.requests(), HELD), THREADS - 1);
}

TEST(ProcessLimits, finished_workers_make_room_when_address_space_refuses_threads) {
    if (robustness::SANITIZED) {
        GTEST_SKIP() << "sanitizers reserve terabytes of address space";
    }
    const testsupport::TempDir dir;
    FakeGitea server;
    server.start();
    testsupport::RunOptions options = robustness::run_options(dir.path());
    // One malloc arena, grown once by 32 MiB at the start and never trimmed or bypassed with
    // mmap: the heap then never competes with thread stacks for the address space left.
    options.env["GLIBC_TUNABLES"] =
        "glibc.malloc.arena_max=1:glibc.malloc.top_pad=33554432:"
        "glibc.malloc.trim_threshold=4294967295:glibc.malloc.mmap_max=0";
    const std::vector<std::string> run = {robustness::ferolan(),
                                          "-t",
                                          std::string(robustness::TOKEN),
                                          "-l",
                                          server.base_url(),
                                          "-j",
                                          "10",
                                          "-u"};

    // What one worker's run needs, measured while its request is in flight.
    std::vector<std::string> probe = run;
    probe.push_back("https://github.com/limits/slow-1500-probe");
    testsupport::RunningProcess probing = testsupport::start_process(probe, options);
    ASSERT_TRUE(server.wait_for_requests(1, 60s));
    const std::size_t one_worker = vm_peak(probing.pid());
    ASSERT_EQ(probing.wait().exit_code, 0);
    ASSERT_GT(one_worker, 0U);

    // Room for about two dozen more stacks (and their guard pages), far fewer than the URLs.
    constexpr std::size_t MORE_STACKS = 24;
    const std::size_t limit = one_worker + MORE_STACKS * (core::WORKER_STACK_SIZE + 4096);
    const std::vector<std::string> urls = slow_urls("as", 200, 50);
    std::vector<std::string> argv = {"/usr/bin/prlimit", "--as=" + std::to_string(limit)};
    argv.insert(argv.end(), run.begin(), run.end());
    argv.insert(argv.end(), urls.begin(), urls.end());

    const testsupport::RunResult result = testsupport::run_process(argv, options);

    // A thread refused for want of address space only gets room when finished workers are
    // joined; without that, each entry waited out every running worker and then gave up.
    expect_all_created(result, urls);
    EXPECT_EQ(server.request_count(), urls.size() + 1);
}

TEST(ProcessLimits, a_low_soft_limit_on_open_files_is_raised_to_the_hard_one) {
    const testsupport::TempDir dir;
    testsupport::FakeGiteaOptions options;
    // A handler thread for every request the run keeps in flight.
    options.worker_threads = 80;
    FakeGitea server(options);
    server.start();
    // Sixteen descriptors are far too few for 64 transfers at once; the hard limit is not.
    const auto run = [&](const std::string& tag, const std::string& limit) {
        std::vector<std::string> argv = {"/usr/bin/prlimit",
                                         "--nofile=" + limit,
                                         robustness::ferolan(),
                                         "-t",
                                         std::string(robustness::TOKEN),
                                         "-l",
                                         server.base_url(),
                                         "-j",
                                         "64",
                                         "-u"};
        const std::vector<std::string> urls = slow_urls(tag, 200, 300);
        argv.insert(argv.end(), urls.begin(), urls.end());
        return std::pair{urls,
                         testsupport::start_process(argv, robustness::run_options(dir.path()))};
    };
    auto [raised_urls, raised] = run("raised", "16:4096");
    // The same run where the soft limit cannot be raised shows that the limit bites. Not under
    // the sanitizers: UBSan checks memory through a pipe, and without a spare descriptor it
    // reports an error of its own.
    std::optional<testsupport::RunningProcess> stuck;
    if (!robustness::SANITIZED) {
        stuck = run("stuck", "16:16").second;
    }

    expect_all_created(raised.wait(), raised_urls);
    if (stuck) {
        const testsupport::RunResult control = stuck->wait();
        EXPECT_EQ(control.exit_code, 0) << control.describe();
        EXPECT_LT(control.out.find("Connection not established."), control.out.size())
            << "sixteen descriptors sufficed: the check above proves nothing";
    }
}

} // namespace

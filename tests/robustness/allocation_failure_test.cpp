// SPDX-License-Identifier: MIT
// Memory running out while a worker builds its request: whichever allocation fails, the
// failure surfaces as std::bad_alloc (which the worker logs as its one record), never as a
// crash; and a whole run under any limit on its address space ends with a status of its own.
// This binary replaces the global operator new (armed on the test's own thread only), so it
// holds only these tests.

#include "core/outcome/outcome.hpp"
#include "core/repo_creator.hpp"
#include "core/report/secret_hider.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Allocations on this thread still to succeed before one fails; negative: none fails. Only the
// test's own thread is armed, so gtest's and the runtime's other threads are undisturbed.
thread_local long allocations_before_failure = -1;
thread_local bool failure_injected = false;
// Allocations made on this thread so far.
thread_local long allocations_made = 0;

// Runs `call` with its `n`-th allocation (from 0) failing; false when it made fewer.
bool with_failing_allocation(long n, const std::function<void()>& call) {
    failure_injected = false;
    allocations_before_failure = n;
    call();
    allocations_before_failure = -1;
    return failure_injected;
}

// Runs `call` once per allocation it makes, that allocation failing, and then once in full;
// returns how many failures were injected. `call` checks each outcome itself.
long fail_each_allocation_in_turn(const std::function<void()>& call) {
    long n = 0;
    while (with_failing_allocation(n, call)) {
        ++n;
    }
    return n;
}

} // namespace

void* operator new(std::size_t size) {
    ++allocations_made;
    if (allocations_before_failure == 0) {
        allocations_before_failure = -1;
        failure_injected = true;
        throw std::bad_alloc();
    }
    if (allocations_before_failure > 0) {
        --allocations_before_failure;
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

// The replacement pair is malloc and free underneath; GCC only sees "free" applied to what
// "operator new" returned once both are inlined into callers.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t /*size*/) noexcept {
    std::free(memory);
}

namespace {

TEST(AllocationFailure, building_a_request_body_fails_with_bad_alloc_at_any_allocation) {
    const std::optional<std::string> group = "org";
    const std::optional<std::string> token = "a-github-token-longer-than-short-strings";
    const long injected = fail_each_allocation_in_turn([&] {
        try {
            const std::string body = core::RepositoryCreator::migration_body(
                "https://github.com/owner/some-repository.git", 200, group, token);
            allocations_before_failure = -1;
            EXPECT_FALSE(failure_injected) << "finished although an allocation failed";
        } catch (const std::bad_alloc&) {
            EXPECT_TRUE(failure_injected);
        }
    });
    EXPECT_GT(injected, 0);
}

// Memory that runs out before the request is sent leaves the entry not started, with no text
// (which tells the run why), rather than unknown: nothing can have reached the server.
TEST(AllocationFailure, a_request_memory_did_not_suffice_to_build_is_not_started) {
    const std::string url = "https://github.com/owner/some-repository.git";
    const std::optional<std::string> group = "org";
    const std::optional<std::string> token = "a-github-token-longer-than-short-strings";
    // Nobody listens there; no request gets that far anyway.
    const core::RepositoryCreator creator("http://127.0.0.1:9", {});

    // The body of a request planned from its parts: the planning (the name with it) and the
    // body are all that is built before sending.
    const long before = allocations_made;
    static_cast<void>(core::RepositoryCreator::migration_body(url, 200, group, token));
    const long building = allocations_made - before;
    ASSERT_GT(building, 0);

    for (long n = 0; n < building; ++n) {
        SCOPED_TRACE(n);
        core::Outcome outcome;
        ASSERT_TRUE(with_failing_allocation(
            n, [&] { outcome = creator.create_repository_mirror(url, group, token); }));
        EXPECT_EQ(outcome.judgement.kind, core::OutcomeKind::not_started);
        EXPECT_TRUE(outcome.out_of_memory);
        EXPECT_TRUE(outcome.record.empty());
    }
}

// Hiding the run's secrets in an outcome that refuses the whole run keeps the refusal, whichever
// allocation fails, so the run still stops; only the reason, which may quote a secret, goes.
TEST(AllocationFailure, hiding_secrets_keeps_a_refusal_of_the_run_at_any_allocation) {
    const core::SecretHider secrets({"gitea-secret-token"});
    const auto refused = [] {
        return core::Outcome{
            .url = "https://github.com/o/p",
            .name = "p",
            .judgement = {.kind = core::OutcomeKind::refused,
                          .status = 401,
                          .reason = "token gitea-secret-token is not valid"},
            .record = "Cant create p project. Status code: 401. Reason: gitea-secret-token",
            .run_refusal = core::RunRefusal{.what = "the token",
                                            .reason = "token gitea-secret-token is not valid",
                                            .status = 401}};
    };
    for (long n = 0;; ++n) {
        SCOPED_TRACE(n);
        core::Outcome outcome = refused();
        core::Outcome hidden;
        if (!with_failing_allocation(n, [&] { hidden = secrets.hide(std::move(outcome)); })) {
            break;
        }
        ASSERT_TRUE(hidden.run_refusal);
        EXPECT_EQ(hidden.run_refusal->status, 401);
        EXPECT_EQ(hidden.run_refusal->reason.find("gitea-secret-token"), std::string::npos);
    }
}

// Under `ulimit -v` with a hundred jobs, memory runs out wherever the run happens to be:
// starting threads, parsing a reply, taking a lookup's record apart, writing a report line. At
// every limit the run ends by its own exit, 0 or 1 (memory ran out, or no thread could start),
// never by std::terminate (134) or a crash. The limits are close together, since where memory
// runs out moves with each.
TEST(AllocationFailure, a_run_under_any_address_space_limit_ends_with_a_status_of_its_own) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves far more address space than any of these limits";
#else
    const testsupport::TempDir dir;
    testsupport::FakeGitea server;
    server.start();
    std::string list;
    for (int index = 0; index < 100; ++index) {
        list += "https://example.com/owner/slow-20-r" + std::to_string(index) + "\n";
    }
    dir.write_file("list.txt", list);
    constexpr long MIB = 1L << 20;
    for (long limit = 60 * MIB; limit <= 200 * MIB; limit += 6 * MIB) {
        SCOPED_TRACE(limit / MIB);
        const testsupport::RunResult result = testsupport::run_process(
            testsupport::RunArguments(server.base_url())
                .jobs(100)
                .list_file("list.txt")
                .report("report.jsonl")
                .under({"/usr/bin/prlimit", "--core=0", "--as=" + std::to_string(limit)}),
            testsupport::run_options(dir.path()));
        EXPECT_EQ(result.signal, 0) << result.describe();
        EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1) << result.describe();
        EXPECT_EQ(result.err.find("terminate called"), std::string::npos) << result.err;
    }
#endif
}

} // namespace

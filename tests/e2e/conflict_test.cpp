// SPDX-License-Identifier: MIT
// A 409 settled by asking Gitea what holds the name: a mirror of the same source is already
// mirrored and done; anything else has taken the name, and the entry was not mirrored.

#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/report_lines.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using testsupport::FakeGitea;
using testsupport::report_by_url;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

const std::string REPORT = "report.jsonl";

// How many records of the log start with `head`.
std::size_t records_starting(const testsupport::RunResult& result, const std::string& head) {
    std::size_t count = 0;
    for (const testsupport::LogRecord& record : testsupport::outcome_records(result)) {
        count += record.message.starts_with(head) ? 1 : 0;
    }
    return count;
}

TEST(Conflict, a_409_is_settled_by_what_holds_the_name) {
    struct Case {
        std::string name;
        // What the server holds under the entry's name before the run: a mirror of this
        // address, or (empty) a repository that is not a mirror.
        std::string held_mirror_of;
        std::string outcome;
        std::string message;
    };
    const std::string url = "https://example.com/owner/dup";
    // clang-format off
    const std::vector<Case> cases = {
        {.name = "a mirror of the same source, written another way", .held_mirror_of = "https://EXAMPLE.com/owner/dup.git/", .outcome = "already_mirrored", .message = "The repository with the same name already exists."},
        {.name = "a mirror of another source", .held_mirror_of = "https://example.org/bob/DUP.git", .outcome = "name_taken", .message = "name taken by the mirror of https://example.org/bob/DUP.git"},
        {.name = "a repository that is not a mirror", .held_mirror_of = "", .outcome = "name_taken", .message = "name taken by a repository that is not a mirror"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        FakeGitea server;
        server.start();
        const bool mirror = !c.held_mirror_of.empty();
        ASSERT_TRUE(server.hold({.owner = "org",
                                 .name = "dup",
                                 .mirror = mirror,
                                 .original_url = c.held_mirror_of,
                                 .mirror_interval = mirror ? "347h0m0s" : ""}));

        const testsupport::RunResult result =
            testsupport::run_process(testsupport::RunArguments(server.base_url())
                                         .add({"-g", "org"})
                                         .report(REPORT)
                                         .urls({url})
                                         .argv(),
                                     testsupport::run_options(dir.path()));

        ASSERT_EQ(result.exit_code, 0) << result.describe();
        // The log tells the 409 as it always did, once.
        EXPECT_EQ(records_starting(result, "Cant create dup project. Status code: 409."), 1U)
            << result.out;
        const json line = report_by_url(dir.path() / REPORT)[url];
        EXPECT_EQ(line["outcome"], c.outcome) << line;
        EXPECT_EQ(line["status"], 409) << line;
        EXPECT_EQ(line["message"], c.message) << line;
        EXPECT_EQ(line["settled"], "looked_up_after_409") << line;
        const bool done = c.outcome == "already_mirrored";
        EXPECT_EQ(result.err.find("Not created:") == std::string::npos, done) << result.err;
        if (!done) {
            EXPECT_NE(result.err.find("  name taken (409) " + url + ": " + c.message),
                      std::string::npos)
                << result.err;
        }
    }
}

TEST(Conflict, the_second_of_two_same_named_sources_finds_its_name_taken_by_the_first) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    const std::string first = "https://example.com/alice/dup";
    const std::string second = "https://example.org/bob/DUP.git";

    const testsupport::RunResult result =
        testsupport::run_process(testsupport::RunArguments(server.base_url())
                                     .add({"-g", "org"})
                                     .jobs(1)
                                     .report(REPORT)
                                     .urls({first, second})
                                     .argv(),
                                 testsupport::run_options(dir.path()));

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    std::map<std::string, json> lines = report_by_url(dir.path() / REPORT);
    EXPECT_EQ(lines[first]["outcome"], "created") << lines[first];
    EXPECT_EQ(lines[second]["outcome"], "name_taken") << lines[second];
    EXPECT_EQ(lines[second]["message"], "name taken by the mirror of " + first) << lines[second];
    EXPECT_NE(result.err.find("1 created, 0 already existed, 1 name taken"), std::string::npos)
        << result.err;
}

} // namespace

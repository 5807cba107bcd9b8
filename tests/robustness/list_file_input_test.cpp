// SPDX-License-Identifier: MIT
// Odd and broken list files, seen from outside: either the run stops at once with a diagnostic
// naming the file and the reason and sends nothing, or it is a normal run. Never a crash or a
// hang.

#include "tests/robustness/robustness_checks.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/record_checks.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using testsupport::FakeGitea;
using testsupport::TempDir;

std::vector<std::string> command(const FakeGitea& server, const std::string& list_file) {
    return testsupport::RunArguments(server.base_url()).list_file(list_file).argv();
}

struct RefusedFile {
    std::string name;
    // The -f argument; a file of that name is written with `bytes` unless `bytes` is empty.
    std::string path;
    std::string bytes;
    // Whether the run must drop root's powers for the file to be unreadable.
    bool as_nobody = false;
};

TEST(ListFileInput, a_file_that_cannot_be_read_or_decoded_stops_the_run_before_any_request) {
    const TempDir dir;
    // clang-format off
    std::vector<RefusedFile> cases = {
        {"directory", "a-directory", ""},
        // Opens fine but every read fails: the error comes from read(), not open().
        {"read_fails", "/proc/self/mem", ""},
        {"multibyte_sequence_cut_by_the_end", "cut.txt", "https://github.com/o/caf\xc3"},
        {"bad_byte_far_into_the_file", "late.txt", std::string(100000, '\n') + "https://github.com/o/x\x80y\n"},
        {"no_permission", "secret.txt", "https://github.com/o/secret\n", true},
        // Never ends: the run must give up at the size limit, not read until memory runs out.
        {"endless_device", "/dev/zero", ""},
    };
    // clang-format on
    std::filesystem::create_directory(dir.path() / "a-directory");
    FakeGitea server;
    server.start();
    for (const RefusedFile& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = command(server, c.path);
        if (!c.bytes.empty()) {
            std::filesystem::permissions(dir.write_file(c.path, c.bytes),
                                         c.as_nobody ? std::filesystem::perms::none
                                                     : std::filesystem::perms::owner_read);
        }
        std::optional<robustness::NobodysTurn> turn;
        if (c.as_nobody && robustness::running_as_root()) {
            turn.emplace();
            // Root reads a file whatever its mode; "nobody" may not.
            const std::vector<std::string> prefix = robustness::as_nobody();
            if (prefix.empty()) {
                continue;
            }
            // "nobody" must get as far as the file to be refused the file itself.
            std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                                         std::filesystem::perms::others_exec);
            argv.insert(argv.begin(), prefix.begin(), prefix.end());
        }

        const testsupport::RunResult result =
            testsupport::run_process(argv, testsupport::run_options(dir.path()));

        EXPECT_EQ(result.exit_code, 1) << result.describe();
        EXPECT_EQ(result.out, "");
        // The reasons are worded in the list file's unit tests; here the run ends with one line.
        const std::string head = "ferolan: error: cannot read list file '" + c.path + "': ";
        EXPECT_TRUE(result.err.starts_with(head)) << result.err;
        EXPECT_GT(result.err.size(), head.size() + 1) << "no reason given";
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
    EXPECT_EQ(server.request_count(), 0U);
}

// The first locale on this machine that uses ISO-8859-1, or one built into `dir` with
// localedef; the environment to select it, or nothing when neither is possible.
std::optional<std::map<std::string, std::optional<std::string>>> latin1_locale(const TempDir& dir) {
    const testsupport::RunResult listed = testsupport::run_process({"locale", "-a"});
    for (const std::string& name : testsupport::split_lines(listed.out)) {
        std::string lower;
        for (const char c : name) {
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (lower.ends_with(".iso88591") || lower.ends_with(".iso-8859-1")) {
            return std::map<std::string, std::optional<std::string>>{{"LC_ALL", name}};
        }
    }
    const std::filesystem::path locales = dir.path() / "locales";
    std::filesystem::create_directory(locales);
    const testsupport::RunResult built = testsupport::run_process(
        {"localedef", "-i", "en_US", "-f", "ISO-8859-1", (locales / "en_US.ISO-8859-1").string()});
    if (built.exit_code != 0) {
        return std::nullopt;
    }
    // glibc's setlocale loses a small buffer when it searches LOCPATH; LeakSanitizer builds
    // would report it as the program's leak.
    const std::filesystem::path suppressions =
        dir.write_file("locpath.lsan.supp", "leak:__argz_add_sep\n");
    return std::map<std::string, std::optional<std::string>>{
        {"LOCPATH", locales.string()},
        {"LC_ALL", "en_US.ISO-8859-1"},
        {"LSAN_OPTIONS", "print_suppressions=0:suppressions=" + suppressions.string()}};
}

// A list file the program must take as it is and run on.
struct OddFile {
    std::string name;
    std::string bytes;
    // The clone addresses the server must see, each once, and nothing else.
    std::set<std::string> clone_addrs;
    // Variables for this run (the locale), on top of the common ones.
    std::map<std::string, std::optional<std::string>> env = {};
    // -f /dev/stdin with the bytes on a pipe, instead of a file.
    bool from_pipe = false;
};

std::string url(const std::string& tag, const std::string& name) {
    return "https://github.com/" + tag + "/" + name;
}

std::vector<OddFile> odd_files(const TempDir& dir) {
    std::vector<OddFile> cases;
    {
        // A million lines, all ends and padding mixed, naming only a hundred repositories.
        std::string text;
        std::set<std::string> urls;
        constexpr std::size_t LINES = robustness::SANITIZED ? 200000 : 1000000;
        const std::array<std::string_view, 3> ends = {"\n", "\r\n", "\r"};
        for (std::size_t i = 0; i < LINES; ++i) {
            const std::string u = url("million", "repo-" + std::to_string(i % 100));
            text += (i % 7 == 0 ? " \t" : "") + u + std::string(ends[i % 3]);
            urls.insert(u);
        }
        cases.push_back({"a_million_lines", std::move(text), std::move(urls)});
    }
    {
        const std::string mega = url("mega", std::string(std::size_t{1024} * 1024, 'm'));
        cases.push_back({"a_line_of_a_megabyte",
                         mega + "\n" + url("mega", "after") + "\n",
                         {mega, url("mega", "after")}});
    }
    cases.push_back(
        {"nul_bytes",
         url("nul", "first") + "\n" + url("nul", std::string("in\0side", 7)) + "\n" +
             std::string(3, '\0') + "\n",
         {url("nul", "first"), url("nul", std::string("in\0side", 7)), std::string(3, '\0')}});
    cases.push_back({"no_final_line_end",
                     url("end", "first") + "\r\n" + url("end", "last"),
                     {url("end", "first"), url("end", "last")}});
    // Blank lines are kept as entries; all of them are the same empty entry, sent once.
    cases.push_back({"only_blank_lines", "\n \n\t\r\n\xc2\xa0\r\r\n", {""}});
    cases.push_back({"read_from_a_pipe",
                     url("pipe", "one") + "\n" + url("pipe", "two") + "\n",
                     {url("pipe", "one"), url("pipe", "two")},
                     {},
                     true});
    if (const auto latin1 = latin1_locale(dir)) {
        cases.push_back({"latin1_text_in_a_latin1_locale",
                         url("caf\xe9", "latin") + "\n",
                         {url("caf\xc3\xa9", "latin")},
                         *latin1});
    } else {
        std::fprintf(stderr, "no ISO-8859-1 locale and no localedef: Latin-1 case left out\n");
    }
    return cases;
}

TEST(ListFileInput, odd_but_readable_files_make_a_normal_run) {
    const TempDir dir;
    const std::vector<OddFile> cases = odd_files(dir);
    FakeGitea server;
    server.start();
    // Side by side, each run with its own file.
    std::vector<testsupport::RunningProcess> runs;
    for (const OddFile& c : cases) {
        testsupport::RunOptions options =
            testsupport::run_options(dir.path(), robustness::LONG_RUN);
        for (const auto& [name, value] : c.env) {
            options.env[name] = value;
        }
        std::string list = c.name + ".txt";
        if (c.from_pipe) {
            options.stdin_data = c.bytes;
            list = "/dev/stdin";
        } else {
            dir.write_file(list, c.bytes);
        }
        runs.push_back(testsupport::start_process(command(server, list), options));
    }

    std::vector<testsupport::RunResult> results;
    results.reserve(runs.size());
    for (testsupport::RunningProcess& run : runs) {
        results.push_back(run.wait());
    }
    std::multiset<std::string> seen;
    for (const auto& request : server.migrations()) {
        seen.insert(request.json ? request.json->value("clone_addr", "?") : "?");
    }
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const OddFile& c = cases[n];
        SCOPED_TRACE(c.name);
        const testsupport::RunResult& result = results[n];
        EXPECT_EQ(result.exit_code, 0) << result.describe();
        testsupport::expect_only_summary(result);
        EXPECT_EQ(testsupport::outcome_records(result).size(), c.clone_addrs.size());
        for (const std::string& addr : c.clone_addrs) {
            EXPECT_EQ(seen.count(addr), 1U) << addr.substr(0, 80);
        }
    }
    std::size_t expected_requests = 0;
    for (const OddFile& c : cases) {
        expected_requests += c.clone_addrs.size();
    }
    EXPECT_EQ(server.migration_count(), expected_requests);
}

} // namespace

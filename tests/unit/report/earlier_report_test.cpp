// SPDX-License-Identifier: MIT
#include "core/report/earlier_report.hpp"
#include "tests/support/temp_dir.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using testsupport::read_file;

// A report line of entry `url`/`name` that ended `outcome`.
std::string line(const std::string& url, const std::string& name, const std::string& outcome) {
    return R"({"url":")" + url + R"(","name":")" + name + R"(","outcome":")" + outcome + "\"}\n";
}

TEST(RewriteWithLatestLines, keeps_each_entry_s_latest_line_at_the_place_of_its_first) {
    const std::string a1 = line("https://h/o/a", "a", "unreachable");
    const std::string a2 = line("https://h/o/a", "a", "server_error");
    const std::string a3 = line("https://h/o/a", "a", "created");
    const std::string b1 = line("https://h/o/b", "b", "created");
    // One source under two names, two sources under one name: four entries.
    const std::string same_url = line("https://h/o/a", "other", "created");
    const std::string same_name = line("https://h/p/a", "a", "created");
    // Keys that a plain joining of url and name would confuse.
    const std::string ab_c = line("ab", "c", "created");
    const std::string a_bc = line("a", "bc", "created");
    // Lines that name no entry stay as they are, each where it was.
    const std::string no_json = "no json\n";
    const std::string no_name = R"({"url":"https://h/o/a","outcome":"created"})"
                                "\n";
    const std::string name_not_text = R"({"url":"https://h/o/a","name":7,"outcome":"created"})"
                                      "\n";
    struct Case {
        std::string what;
        std::string before;
        std::string after;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"one line each", a1 + b1, a1 + b1},
        {"a later line replaces the first", a1 + b1 + a2 + a3, a3 + b1},
        {"entries told apart by url and by name", a1 + same_url + same_name + a2, a2 + same_url + same_name},
        {"keys without confusion", ab_c + a_bc + ab_c, ab_c + a_bc},
        {"lines naming no entry", no_json + a1 + no_name + no_json + name_not_text + a2, no_json + a2 + no_name + no_json + name_not_text},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::TempDir dir;
        const std::filesystem::path path = dir.write_file("report.jsonl", c.before);
        const core::Result<void> rewritten = core::rewrite_with_latest_lines(path.string());
        ASSERT_TRUE(rewritten) << rewritten.error().message;
        EXPECT_EQ(read_file(path), c.after);
    }
}

TEST(RewriteWithLatestLines,
     replaces_the_file_a_link_names_with_its_mode_and_leaves_nothing_beside) {
    const testsupport::TempDir dir;
    const std::filesystem::path target = dir.write_file(
        "kept/report.jsonl", line("u", "n", "unreachable") + line("u", "n", "created"));
    std::filesystem::permissions(target, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read);
    const std::filesystem::path link = dir.path() / "report.jsonl";
    std::filesystem::create_symlink(target, link);

    const core::Result<void> rewritten = core::rewrite_with_latest_lines(link.string());

    ASSERT_TRUE(rewritten) << rewritten.error().message;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(target), line("u", "n", "created"));
    EXPECT_EQ(std::filesystem::status(target).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    std::vector<std::filesystem::path> beside;
    for (const auto& file : std::filesystem::directory_iterator(target.parent_path())) {
        beside.push_back(file.path().filename());
    }
    EXPECT_EQ(beside, (std::vector<std::filesystem::path>{"report.jsonl"}));
}

TEST(RewriteWithLatestLines, says_why_a_report_that_is_not_there_was_not_rewritten) {
    const testsupport::TempDir dir;
    const core::Result<void> rewritten =
        core::rewrite_with_latest_lines((dir.path() / "gone.jsonl").string());
    ASSERT_FALSE(rewritten);
    EXPECT_EQ(rewritten.error().message, "No such file or directory");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

} // namespace

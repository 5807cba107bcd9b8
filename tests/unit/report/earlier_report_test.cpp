// SPDX-License-Identifier: MIT
#include "core/report/earlier_report.hpp"
#include "tests/support/temp_dir.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using testsupport::read_file;

// A report line of entry `url`/`name` that ended `outcome`.
std::string line(const std::string& url, const std::string& name, const std::string& outcome) {
    // The arguments are pasted in without JSON escaping, so they must hold no quotes or
    // backslashes. The line feed at the end lets callers build a whole report by joining lines
    // with "+".
    return R"({"url":")" + url + R"(","name":")" + name + R"(","outcome":")" + outcome + "\"}\n";
}

// Writes a report, rewrites it in place and compares the whole file, so both the surviving lines
// and their order are checked.
TEST(RewriteWithLatestLines, keeps_each_entry_s_latest_line_at_the_place_of_its_first) {
    // The three "a" lines share url and name and differ in their outcome, which makes them one
    // entry reported three times.
    const std::string a1 = line("https://h/o/a", "a", "unreachable");
    const std::string a2 = line("https://h/o/a", "a", "server_error");
    const std::string a3 = line("https://h/o/a", "a", "created");
    const std::string b1 = line("https://h/o/b", "b", "created");
    // One source under two names, two sources under one name: four entries.
    const std::string same_url = line("https://h/o/a", "other", "created");
    // An entry is the pair of url and name; taking either one alone as the key would merge this
    // line or the one above with the "a" lines.
    const std::string same_name = line("https://h/p/a", "a", "created");
    // Keys that a plain joining of url and name would confuse.
    const std::string ab_c = line("ab", "c", "created");
    // Both pairs join to "abc", so a key without a separator would drop one of the two lines.
    const std::string a_bc = line("a", "bc", "created");
    // Lines that name no entry stay as they are, each where it was.
    const std::string no_json = "no json\n";
    // Valid JSON, but without a name there is no key to file it under.
    const std::string no_name = R"({"url":"https://h/o/a","outcome":"created"})"
                                "\n";
    // A number is not taken as a name, so this line counts as naming no entry.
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
        // A new directory for each case, removed with the object, keeps one case's file from
        // reaching the next.
        const testsupport::TempDir dir;
        const std::filesystem::path path = dir.write_file("report.jsonl", c.before);
        const core::Result<void> rewritten = core::rewrite_with_latest_lines(path.string());
        // The error may be read only when there is no value; the streamed message is evaluated
        // just on failure.
        ASSERT_TRUE(rewritten) << rewritten.error().message;
        // For a1 + b1 + a2 + a3 the result is a3 + b1: the latest line moves up to where a1 stood,
        // ahead of b1. The line that is no JSON occurs twice in its case and stays twice, since
        // lines without a key are not merged.
        EXPECT_EQ(read_file(path), c.after);
    }
}

// The report is reached through a symbolic link. Replacing the path as given would turn the link
// into a regular file and leave the old report untouched, so the link, the target's text, its mode
// and its directory are each checked.
TEST(RewriteWithLatestLines,
     replaces_the_file_a_link_names_with_its_mode_and_leaves_nothing_beside) {
    const testsupport::TempDir dir;
    const std::filesystem::path target = dir.write_file(
        "kept/report.jsonl", line("u", "n", "unreachable") + line("u", "n", "created"));
    // Mode 0640, set explicitly so that the mode a newly created file would get does not pass for
    // the kept one by chance.
    std::filesystem::permissions(target, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read);
    // The link lies in the directory above the target, so it does not appear in the listing of the
    // target's directory below.
    const std::filesystem::path link = dir.path() / "report.jsonl";
    std::filesystem::create_symlink(target, link);

    const core::Result<void> rewritten = core::rewrite_with_latest_lines(link.string());

    ASSERT_TRUE(rewritten) << rewritten.error().message;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(target), line("u", "n", "created"));
    EXPECT_EQ(std::filesystem::status(target).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    // A helper file written next to the target and left behind would show up here as a second
    // name.
    std::vector<std::filesystem::path> beside;
    for (const auto& file : std::filesystem::directory_iterator(target.parent_path())) {
        beside.push_back(file.path().filename());
    }
    EXPECT_EQ(beside, (std::vector<std::filesystem::path>{"report.jsonl"}));
}

// A rewrite that puts a new file in the old one's place would part the two names, the other
// keeping the old text. Such a report is left alone, and the call still returns success.
TEST(RewriteWithLatestLines, leaves_a_report_with_other_hard_links_as_it_is) {
    const testsupport::TempDir dir;
    // Two lines of one entry, so a rewrite would shorten the file and the comparison at the end
    // would notice it.
    const std::string before = line("u", "n", "unreachable") + line("u", "n", "created");
    const std::filesystem::path report = dir.write_file("report.jsonl", before);
    const std::filesystem::path other = dir.path() / "other.jsonl";
    std::filesystem::create_hard_link(report, other);

    const core::Result<void> rewritten = core::rewrite_with_latest_lines(report.string());

    ASSERT_TRUE(rewritten) << rewritten.error().message;
    // Equal text would not prove the link intact; this asks whether both names still lead to the
    // same file.
    EXPECT_TRUE(std::filesystem::equivalent(report, other));
    EXPECT_EQ(std::filesystem::hard_link_count(report), 2U);
    EXPECT_EQ(read_file(report), before);
}

// A line that says whom it was written for, with `members` (JSON text, each after a comma).
std::string run_line(const std::string& name, const std::string& outcome,
                     const std::string& members) {
    // Unlike line(), this adds no line feed, so callers can build a last line that lacks one. A
    // comma is written ahead of `members`, which therefore must not be empty or begin with its
    // own.
    return R"({"url":"https://h/o/)" + name + R"(","name":")" + name + R"(","outcome":")" +
           outcome + R"(",)" + members + "}";
}

// Each case reads a report, checks what was gathered over the whole file and then takes the entry
// "a" out of it to check what was kept of its line.
TEST(ReadEarlierReport, takes_each_line_s_run_terms_and_a_whole_last_line_without_its_line_feed) {
    using core::ReportedRun;
    const std::string here = R"("server":"https://g","owner":"org")";
    const std::string elsewhere = R"("server":"https://other","owner":"org")";
    // A null owner is recorded as a run for no owner, and a done line with it marks its entry as
    // owner unknown. A line without an owner member, as in the last case, does not.
    const std::string no_owner = R"("server":"https://g","owner":null)";
    struct Case {
        std::string what;
        std::string report;
        // The distinct pairs of server and owner over the lines read. A line that names no server
        // adds none, so the last case expects an empty set.
        std::set<ReportedRun> runs;
        // Being cut and lacking a line feed are told apart: a last line that is complete JSON is
        // taken and flagged by the second field, a broken one is dropped and flagged by this one.
        bool cut;
        bool lacks_line_feed;
        // The entry "a" as read: its line (empty unless done), private, owner unknown.
        std::string line;
        bool private_mirror;
        bool owner_unknown;
    };
    // The base line of several cases: done, private and without a line feed. Cutting the later
    // "server_error" line to 30 characters stops it right after `"name":`, so it cannot be parsed
    // and this line remains the entry's latest.
    const std::string a_created = run_line("a", "created", here + R"(,"private":true)");
    const ReportedRun g{.server = "https://g", .owner = "org"};
    // clang-format off
    const std::vector<Case> cases = {
        {"every line's server counts, not the last alone",
         run_line("b", "created", elsewhere) + "\n" + a_created + "\n",
         {g, {.server = "https://other", .owner = "org"}}, false, false, a_created, true, false},
        {"a whole last line without its line feed is taken",
         a_created, {g}, false, true, a_created, true, false},
        {"a last line cut off is left out",
         a_created + "\n" + run_line("a", "server_error", here).substr(0, 30), {g}, true, false, a_created, true, false},
        {"a done line for no owner",
         run_line("a", "already_mirrored", no_owner) + "\n",
         {{.server = "https://g", .owner = std::nullopt}}, false, false, run_line("a", "already_mirrored", no_owner), false, true},
        {"a line not done keeps no text but its privacy",
         run_line("a", "server_error", here + R"(,"private":true)") + "\n", {g}, false, false, "", true, false},
        {"blanks that JSON allows between members are not carried over",
         R"({"url":"https://h/o/a",)" "\r" R"("name":"a","outcome":"created"})" "\n", {}, false, false,
         R"({"url":"https://h/o/a","name":"a","outcome":"created"})", false, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::TempDir dir;
        const std::filesystem::path path = dir.write_file("report.jsonl", c.report);
        core::Result<core::EarlierReport> read = core::read_earlier_report(path.string());
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(read->runs(), c.runs);
        EXPECT_EQ(read->last_line_cut(), c.cut);
        EXPECT_EQ(read->lacks_final_line_feed(), c.lacks_line_feed);
        // The length covers just the part that can be used. With a cut last line that is
        // everything through the last line feed; otherwise it is the full size, even where the
        // final line feed is missing.
        const std::size_t whole = c.cut ? c.report.rfind('\n') + 1 : c.report.size();
        EXPECT_EQ(read->whole_length(), static_cast<off_t>(whole));
        const std::optional<core::EarlierReport::Entry> a = read->take("https://h/o/a", "a");
        // Stops the test before the empty optional would be dereferenced below.
        ASSERT_TRUE(a);
        // The kept text is not always a byte copy: the carriage return between two members in the
        // last case is gone from the expected line. For "server_error" the text is empty, though
        // the privacy is still read.
        EXPECT_EQ(a->line, c.line);
        EXPECT_EQ(a->private_mirror, c.private_mirror);
        EXPECT_EQ(a->owner_unknown, c.owner_unknown);
    }
}

// Outcome and status decide together: "server_error" counts as a proxy's answer with 502, 503 or
// 504, but not with 500 or null, and a 502 under another outcome does not count either.
TEST(ReadEarlierReport, tells_a_proxy_s_answer_that_no_lookup_settled_from_gitea_s_own_error) {
    const std::string here = R"("server":"https://g","owner":"org")";
    struct Case {
        std::string outcome;
        // Text rather than a number because it is pasted into the JSON unquoted, which lets null
        // be written as well.
        std::string status;
        bool proxy_answered;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"server_error", "502", true},
        {"server_error", "503", true},
        {"server_error", "504", true},
        {"server_error", "500", false},
        {"server_error", "null", false},
        {"refused", "502", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome + " " + c.status);
        const testsupport::TempDir dir;
        const std::filesystem::path path = dir.write_file(
            "report.jsonl", run_line("a", c.outcome, here + R"(,"status":)" + c.status) + "\n");
        core::Result<core::EarlierReport> read = core::read_earlier_report(path.string());
        ASSERT_TRUE(read) << read.error().message;
        const std::optional<core::EarlierReport::Entry> a = read->take("https://h/o/a", "a");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->proxy_answered, c.proxy_answered);
    }
}

// A path that cannot serve as a report must give an error instead of blocking, reading without end
// or filling the memory.
TEST(ReadEarlierReport, refuses_at_once_what_is_no_report_it_can_hold) {
    const testsupport::TempDir dir;
    const std::filesystem::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Larger than the bound, without a byte on the disk.
    const std::filesystem::path huge = dir.write_file("huge.jsonl", "");
    // One byte more than 2^30, so the size is just past the bound. Growing the file this way
    // writes no data.
    std::filesystem::resize_file(huge, (std::uintmax_t{1} << 30) + 1);
    // In the raw string "\n" is a JSON escape of two characters, so the file holds a single line
    // whose outcome contains a line feed once parsed.
    const std::filesystem::path forged = dir.write_file(
        "forged.jsonl", R"({"url":"u","name":"n","outcome":"x\nferolan: error: forged"})"
                        "\n");
    // /dev/zero never reports an end of file, so it has to be turned away by its type. The forged
    // outcome is expected with its line feed written as a backslash and an "n", which keeps the
    // error on one line.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Opening a FIFO nobody writes to would wait for a writer.
        {fifo.string(), "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {huge.string(), "larger than 1 GiB"},
        {forged.string(), "line 1: unknown outcome 'x\\nferolan: error: forged'"},
    };
    for (const auto& [path, reason] : cases) {
        const core::Result<core::EarlierReport> read = core::read_earlier_report(path);
        ASSERT_FALSE(read) << path;
        EXPECT_EQ(read.error().message,
                  fmt::format("cannot read report file '{}': {}", path, reason));
    }
}

// The message is the bare system error, without the path that read_earlier_report puts in front of
// its own.
TEST(RewriteWithLatestLines, says_why_a_report_that_is_not_there_was_not_rewritten) {
    const testsupport::TempDir dir;
    const core::Result<void> rewritten =
        core::rewrite_with_latest_lines((dir.path() / "gone.jsonl").string());
    ASSERT_FALSE(rewritten);
    EXPECT_EQ(rewritten.error().message, "No such file or directory");
    // The failed call must not create the missing report or leave a helper file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

} // namespace

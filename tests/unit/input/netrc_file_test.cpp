// SPDX-License-Identifier: MIT
#include "core/input/netrc_file.hpp"
#include "tests/support/temp_dir.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using core::NetrcEntry;
using ::testing::HasSubstr;
using ::testing::Not;

// Checks the netrc reader at two levels: parse_netrc on text in memory, then read_netrc_file on
// real files, which adds rules on file type, mode and size. Accepted texts are compared with whole
// vectors of entries, so order, repeats and absent fields count; refused ones are compared with
// the exact message. The two helpers build the expected entries, with std::nullopt for a word the
// text does not have.
NetrcEntry machine(std::string name, std::optional<std::string> login,
                   std::optional<std::string> password) {
    return {.machine = std::move(name), .login = std::move(login), .password = std::move(password)};
}

// Leaves machine unset: is_default marks the entry, which may stand between machines and not just
// after the last one.
NetrcEntry default_entry(std::optional<std::string> login, std::optional<std::string> password) {
    return {.is_default = true, .login = std::move(login), .password = std::move(password)};
}

TEST(NetrcFile, reads_entries_as_curl_does) {
    struct Case {
        const char* name;
        std::string text;
        // An absent field and an empty one differ: password "" gives an empty string, while no
        // password word gives std::nullopt.
        std::vector<NetrcEntry> entries;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"one line", "machine gitlab.com login me password glpat-1", {machine("gitlab.com", "me", "glpat-1")}},
        {"words across lines and tabs", "machine\n\tgitlab.com\r\n  login me\n\n password\tglpat-1\n", {machine("gitlab.com", "me", "glpat-1")}},
        {"keywords in any case", "MACHINE h Login me PassWord t", {machine("h", "me", "t")}},
        {"a password without a login", "machine h password t", {machine("h", std::nullopt, "t")}},
        {"a login is never a token", "machine h login not-a-token", {machine("h", "not-a-token", std::nullopt)}},
        {"an account is read past", "machine h account acct password t", {machine("h", std::nullopt, "t")}},
        {"entries in file order, repeats kept", "machine a password 1 machine b password 2\nmachine a password 3",
         {machine("a", std::nullopt, "1"), machine("b", std::nullopt, "2"), machine("a", std::nullopt, "3")}},
        {"an entry's first password counts", "machine h password first password second", {machine("h", std::nullopt, "first")}},
        {"default, before and after machines", "machine a password 1\ndefault login anon password d\nmachine b password 2",
         {machine("a", std::nullopt, "1"), default_entry("anon", "d"), machine("b", std::nullopt, "2")}},
        {"a keyword's value may look like a keyword", "machine login password machine", {machine("login", std::nullopt, "machine")}},
        // '#' starts a comment only at the start of a word, as curl reads it.
        {"comments", "# tokens\nmachine h # the lab\n  password t#not-a-comment # said\n#machine x password y\n", {machine("h", std::nullopt, "t#not-a-comment")}},
        {"a comment where a value is due", "machine h password # later\n t", {machine("h", std::nullopt, "t")}},
        {"a quoted value", R"(machine h password "two words")", {machine("h", std::nullopt, "two words")}},
        {"escapes", R"(machine h login "a\"b\\c" password "\n\r\t\x\#")", {machine("h", "a\"b\\c", "\n\r\tx#")}},
        {"an empty quoted value", R"(machine h password "")", {machine("h", std::nullopt, "")}},
        {"a quoted keyword is a value", R"(machine h login "password" password t)", {machine("h", "password", "t")}},
        {"a quote inside a word is part of it", R"(machine h password ab"c)", {machine("h", std::nullopt, "ab\"c")}},
        // A macro's body runs to the next empty line; it ends the entry it sits in.
        {"macdef", "machine a password 1\nmacdef init\ncd /pub\nmachine evil password x\n\nmachine b password 2\n",
         {machine("a", std::nullopt, "1"), machine("b", std::nullopt, "2")}},
        {"macdef, a line of blanks is not empty", "macdef m\n \nmachine evil password x\n\r\nmachine b password 2",
         {machine("b", std::nullopt, "2")}},
        {"macdef to the end of the file", "machine a password 1\nmacdef m\nmachine evil password x", {machine("a", std::nullopt, "1")}},
        {"nothing but comments and blanks", "\n# none\n  \n", {}},
        {"empty", "", {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = core::parse_netrc(c.text);
        // Stops at the first refused text, since a failed parse has no entries to compare.
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(*parsed, c.entries);
    }
}

TEST(NetrcFile, refuses_a_malformed_file_by_line_without_quoting_it) {
    struct Case {
        std::string text;
        std::string message;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"machine h password \"open secret", "line 1: a quoted value is not closed on its line"},
        {"machine h\npassword \"open\nsecret\"", "line 2: a quoted value is not closed on its line"},
        {"machine h password \"ends in \\", "line 1: a quoted value is not closed on its line"},
        {"machine h password \"secret\"tail", "line 1: a quoted value runs into the next word"},
        {"machine h\npasswd secret", "line 2: a word that is no netrc keyword where one was expected (machine, default, login, password, account, macdef)"},
        {"machine h login me secret", "line 1: a word that is no netrc keyword where one was expected (machine, default, login, password, account, macdef)"},
        {"password secret\nmachine h", "line 1: password comes before any machine or default entry"},
        {"machine a password 1\nmacdef m\n\nlogin me", "line 4: login comes before any machine or default entry"},
        {"machine h\n\npassword", "line 3: password is not followed by its value"},
        {"machine h password 1 machine", "line 1: machine is not followed by its value"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = core::parse_netrc(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, c.message);
        // Several texts hold secret where a password or an unknown word stands, so a message that
        // repeated its input would show it.
        EXPECT_THAT(parsed.error().message, Not(HasSubstr("secret")));
    }
}

TEST(NetrcFile, is_read_only_when_a_regular_file_that_only_its_owner_may_read) {
    const testsupport::TempDir dir;
    const auto file = [&](const std::string& name, const std::string& text,
                          std::filesystem::perms perms) {
        // Written before the mode is set, because an owner_read file could no longer be opened for
        // writing by an ordinary user.
        const std::filesystem::path path = dir.write_file(name, text);
        // Replaces the whole mode, so the umask has no say in what the reader sees.
        std::filesystem::permissions(path, perms);
        return path.string();
    };
    using std::filesystem::perms;
    // Mode 0400: less than 0600 is enough, as long as the group and others have no access.
    const std::string good = file("good", "machine h password t\n", perms::owner_read);
    const std::string shared =
        file("shared", "machine h password t\n",
             perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    // 0700 plus 0020 gives the 0720 of the message: write access for the group is enough to
    // refuse. Empty text would parse, so the mode is the sole ground.
    const std::string writable = file("writable", "", perms::owner_all | perms::group_write);
    // One byte over the limit of 100, and a single comment, so its size is the only thing that can
    // refuse it.
    const std::string large = file("large", std::string(101, '#'), perms::owner_read);
    const std::string broken = file("broken", "machine h password \"t", perms::owner_read);
    // Under a common umask such as 022 others may read the folder, yet the message names its type:
    // type is judged before mode.
    std::filesystem::create_directory(dir.path() / "folder");
    const std::string folder = (dir.path() / "folder").string();
    const std::string missing = (dir.path() / "missing").string();
    // Opened without waiting for a writer, then refused.
    const std::string fifo = (dir.path() / "fifo").string();
    // Mode 0600 passes the mode rule, which leaves the file type as the ground for refusal. If the
    // FIFO were not made, the path would be reported as missing instead.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const auto read = core::read_netrc_file(good, 100);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, std::vector{machine("h", std::nullopt, "t")});
    struct Case {
        std::string path;
        std::string message;
    };
    // In the last row the parser's own message follows the file's name, so the line number is
    // kept.
    const std::vector<Case> cases = {
        {shared, "netrc file '" + shared +
                     "' may be read or written by others (mode 0644): run chmod 600 '" + shared +
                     "'"},
        {writable, "netrc file '" + writable +
                       "' may be read or written by others (mode 0720): run chmod 600 '" +
                       writable + "'"},
        {folder, "netrc file '" + folder + "' is not a regular file"},
        {fifo, "netrc file '" + fifo + "' is not a regular file"},
        {missing, "cannot read netrc file '" + missing + "': No such file or directory"},
        {large, "netrc file '" + large + "' is larger than 100 bytes"},
        {broken, "netrc file '" + broken + "', line 1: a quoted value is not closed on its line"},
    };
    for (const Case& c : cases) {
        const auto refused = core::read_netrc_file(c.path, 100);
        ASSERT_FALSE(refused) << c.path;
        EXPECT_EQ(refused.error().message, c.message);
    }
    // The same 101 bytes pass under a limit of 1 << 20, or 1048576: the limit is the caller's
    // argument, not a fixed size.
    EXPECT_TRUE(core::read_netrc_file(large, std::size_t{1} << 20));
}

} // namespace

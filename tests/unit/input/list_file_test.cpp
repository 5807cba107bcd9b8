// SPDX-License-Identifier: MIT
#include "core/input/list_file.hpp"
#include "tests/support/temp_dir.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAreArray;

// The read end of a pipe that already holds `bytes` and whose write end is closed, named by a
// path (/dev/fd/N) so read_list_file() opens it like a FIFO or `-f /dev/stdin`.
class FilledPipe {
public:
    explicit FilledPipe(const std::string& bytes) {
        std::array<int, 2> ends{};
        if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe2");
        }
        read_end_ = ends[0];
        const int write_end = ends[1];
        // Room for all the bytes, so that writing them before anyone reads cannot block.
        const bool written =
            ::fcntl(write_end, F_SETPIPE_SZ, static_cast<int>(bytes.size()) + 1) >= 0 &&
            ::write(write_end, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        const int error = errno;
        ::close(write_end);
        if (!written) {
            ::close(read_end_);
            throw std::system_error(error, std::generic_category(), "filling a pipe");
        }
    }
    FilledPipe(const FilledPipe&) = delete;
    FilledPipe& operator=(const FilledPipe&) = delete;
    ~FilledPipe() { ::close(read_end_); }
    [[nodiscard]] std::string path() const { return "/dev/fd/" + std::to_string(read_end_); }

private:
    int read_end_ = -1;
};

TEST(ListFile, splits_lines_at_every_kind_of_line_end_and_trims_them) {
    struct Case {
        std::string text;
        std::vector<std::string> entries;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\n", {"a", ""}},
        {"\n", {""}},
        {"a\r\rb", {"a", "", "b"}},
        {"  a \t\r\n\tb\xc2\xa0\n", {"a", "b"}},
        {"\xef\xbb\xbf" "a\nb", {"\xef\xbb\xbf" "a", "b"}},
        {"a\x0b" "b\x0c" "c", {"a\x0b" "b\x0c" "c"}}, // only LF and CR end a line
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_THAT(core::split_list_entries(c.text), ElementsAreArray(c.entries)) << c.text;
    }
}

TEST(ListFile, decodes_in_the_locale_character_set) {
    EXPECT_EQ(core::decode_list_file("caf\xc3\xa9", "UTF-8", "f").value(), "caf\xc3\xa9");
    EXPECT_EQ(core::decode_list_file("caf\xc3\xa9", "ANSI_X3.4-1968", "f").value(), "caf\xc3\xa9");
    EXPECT_EQ(core::decode_list_file("caf\xe9", "ISO-8859-1", "f").value(), "caf\xc3\xa9");
}

TEST(ListFile, refuses_text_that_the_character_set_cannot_decode_naming_the_first_bad_byte) {
    struct Case {
        std::string bytes;
        std::string codeset;
        std::string message;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"ok\n\xff", "UTF-8", "cannot read list file 'urls.txt': not valid UTF-8 text (byte 0xff at offset 3)"},
        {"https://github.com/o/caf\xc3", "UTF-8", "cannot read list file 'urls.txt': not valid UTF-8 text (byte 0xc3 at offset 24)"},
        {std::string(100000, '\n') + "https://github.com/o/x\x80y\n", "UTF-8", "cannot read list file 'urls.txt': not valid UTF-8 text (byte 0x80 at offset 100022)"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto decoded = core::decode_list_file(c.bytes, c.codeset, "urls.txt");
        ASSERT_FALSE(decoded) << "invalid text was accepted";
        EXPECT_EQ(decoded.error().message, c.message);
    }
    EXPECT_FALSE(core::decode_list_file("\xa4", "EUC-JP", "f"));
}

TEST(ListFile, reports_files_that_cannot_be_read_with_their_name_and_reason) {
    const testsupport::TempDir dir;
    const std::string unreadable =
        dir.write_file("secret.txt", "https://example.com/a.git\n").string();
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    struct Case {
        std::string path;
        std::string reason;
    };
    std::vector<Case> cases = {
        {(dir.path() / "missing.txt").string(), "No such file or directory"},
        {dir.path().string(), "Is a directory"},
        // Opens fine but every read fails: the error comes from read(), not open().
        {"/proc/self/mem", "Input/output error"},
    };
    // Root reads a file whatever its mode.
    if (::geteuid() != 0) {
        cases.push_back({unreadable, "Permission denied"});
    }
    for (const Case& c : cases) {
        const auto entries = core::read_list_file(c.path);
        ASSERT_FALSE(entries) << c.path << " was read";
        EXPECT_EQ(entries.error().message, "cannot read list file '" + c.path + "': " + c.reason);
    }
    const auto file =
        dir.write_file("urls.txt", "https://example.com/a.git\r\n\r\nhttps://example.com/b.git");
    EXPECT_THAT(core::read_list_file(file.string()).value(),
                ElementsAreArray({"https://example.com/a.git", "", "https://example.com/b.git"}));
}

TEST(ListFile, refuses_a_file_larger_than_the_limit_however_it_is_read) {
    enum class Source { regular_file, pipe, dev_zero, proc_file };
    struct Case {
        std::string name;
        Source source;
        // Bytes of the file or the pipe; /dev/zero and /proc have their own.
        std::size_t size;
        std::size_t limit;
        bool refused;
    };
    // 100000 spans several reads and is no multiple of them.
    const std::vector<Case> cases = {
        {"regular_file_at_the_limit", Source::regular_file, 16, 16, false},
        {"regular_file_one_byte_over", Source::regular_file, 17, 16, true},
        {"pipe_at_the_limit", Source::pipe, 16, 16, false},
        {"pipe_one_byte_over", Source::pipe, 17, 16, true},
        {"pipe_at_a_limit_of_several_reads", Source::pipe, 100000, 100000, false},
        {"pipe_one_byte_over_a_limit_of_several_reads", Source::pipe, 100001, 100000, true},
        {"empty_pipe_at_a_limit_of_zero", Source::pipe, 0, 0, false},
        {"endless_device", Source::dev_zero, 0, 100000, true},
        // fstat gives 0 as its size: the reads themselves must stop at the limit.
        {"regular_file_of_unknown_size", Source::proc_file, 0, 16, true},
    };
    const testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes(c.size, 'a');
        std::optional<FilledPipe> pipe;
        std::string path;
        switch (c.source) {
        case Source::regular_file:
            path = dir.write_file(c.name + ".txt", bytes).string();
            break;
        case Source::pipe:
            path = pipe.emplace(bytes).path();
            break;
        case Source::dev_zero:
            path = "/dev/zero";
            break;
        case Source::proc_file:
            path = "/proc/self/status";
            break;
        }
        const auto entries = core::read_list_file(path, c.limit);
        if (entries) {
            EXPECT_FALSE(c.refused) << "a file over the limit was read";
            EXPECT_EQ(*entries,
                      bytes.empty() ? std::vector<std::string>{} : std::vector<std::string>{bytes});
        } else {
            EXPECT_TRUE(c.refused) << entries.error().message;
            EXPECT_EQ(entries.error().message, "cannot read list file '" + path +
                                                   "': larger than " + std::to_string(c.limit) +
                                                   " bytes");
        }
    }
}

TEST(ListFile, the_default_limit_is_one_gibibyte) {
    const testsupport::TempDir dir;
    // Sparse, so it takes no room on disk.
    const std::filesystem::path file = dir.write_file("huge.txt", "");
    std::filesystem::resize_file(file, core::MAX_LIST_FILE_BYTES + 1);
    EXPECT_EQ(core::MAX_LIST_FILE_BYTES, std::size_t{1} << 30);
    const auto entries = core::read_list_file(file.string());
    ASSERT_FALSE(entries) << "a file over the limit was read";
    EXPECT_EQ(entries.error().message,
              "cannot read list file '" + file.string() + "': larger than 1 GiB");
}

} // namespace

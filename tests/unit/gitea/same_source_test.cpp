// SPDX-License-Identifier: MIT
#include "core/gitea/same_source.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(SameSource, compares_clone_addresses_as_a_user_reads_them) {
    struct Case {
        std::string name;
        std::string a;
        std::string b;
        bool same;
    };
    const std::string url = "https://github.com/owner/repo";
    // clang-format off
    const std::vector<Case> cases = {
        {.name = "identical", .a = url, .b = url, .same = true},
        {.name = "trailing .git", .a = url + ".git", .b = url, .same = true},
        {.name = "trailing slash", .a = url + "/", .b = url + ".git", .same = true},
        {.name = "scheme and host case", .a = "HTTPS://GitHub.COM/owner/repo", .b = url, .same = true},
        {.name = "credentials", .a = "https://user:secret@github.com/owner/repo", .b = url, .same = true},
        {.name = "default port", .a = "https://github.com:443/owner/repo", .b = url, .same = true},
        {.name = "git default port", .a = "git://h:9418/r", .b = "git://h/r", .same = true},
        {.name = "other port", .a = "https://github.com:8443/owner/repo", .b = url, .same = false},
        {.name = "path case", .a = "https://github.com/Owner/Repo", .b = url, .same = false},
        {.name = "other scheme", .a = "http://github.com/owner/repo", .b = url, .same = false},
        {.name = "other host", .a = "https://gitlab.com/owner/repo", .b = url, .same = false},
        {.name = "other repository", .a = "https://github.com/other/repo", .b = url, .same = false},
        {.name = "ipv6 host", .a = "https://[::1]:443/r", .b = "https://[::1]/r.git", .same = true},
        {.name = "no scheme", .a = "github.com/owner/repo.git", .b = "github.com/owner/repo", .same = true},
        {.name = "no scheme against one", .a = "github.com/owner/repo", .b = url, .same = false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::same_source(c.a, c.b), c.same);
        EXPECT_EQ(core::same_source(c.b, c.a), c.same);
    }
}

} // namespace

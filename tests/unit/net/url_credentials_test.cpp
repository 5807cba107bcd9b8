// SPDX-License-Identifier: MIT
#include "core/net/url_credentials.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Splits each URL with split_url_credentials and compares the address, user name and password that
// come back. The split comes before the decoding, so an encoded colon in "p%3Aa%2Fss" ends up
// inside the password "p:a/ss". The last "@" ahead of the path ends the userinfo and its first
// colon ends the user name. Where nothing is split off, the address equals the input and both
// other fields are empty.
TEST(SplitUrlCredentials, takes_the_userinfo_out_of_the_address_and_decodes_it) {
    struct Case {
        std::string url;
        // Filled in the order address, username, password. Userinfo that decodes to a NUL byte or
        // to the lone byte 0xFF is left in the address undivided.
        core::UrlCredentials split;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"https://bob:secret@h/o/r.git", {"https://h/o/r.git", "bob", "secret"}},
        {"https://b%40b:p%3Aa%2Fss@h:8443/o/r", {"https://h:8443/o/r", "b@b", "p:a/ss"}},
        {"https://token@github.com/o/r", {"https://github.com/o/r", "token", ""}},
        {"https://a:b:c@h/o/r", {"https://h/o/r", "a", "b:c"}},
        {"https://:pw@h/o/r", {"https://h/o/r", "", "pw"}},
        {"https://u:@h/o/r", {"https://h/o/r", "u", ""}},
        {"https://u:p@x@h/o/r", {"https://h/o/r", "u", "p@x"}},
        {"ssh://git:pw@h/o/r", {"ssh://h/o/r", "git", "pw"}},
        {"https://h/o/r@v1", {"https://h/o/r@v1", "", ""}},
        {"https://h/o/r?u=a:b@c", {"https://h/o/r?u=a:b@c", "", ""}},
        {"git@h:o/r.git", {"git@h:o/r.git", "", ""}},
        {"https://u:%00@h/o/r", {"https://u:%00@h/o/r", "", ""}},
        {"https://u:%ff@h/o/r", {"https://u:%ff@h/o/r", "", ""}},
        {"", {"", "", ""}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const core::UrlCredentials split = core::split_url_credentials(c.url);
        EXPECT_EQ(split.address, c.split.address);
        EXPECT_EQ(split.username, c.split.username);
        EXPECT_EQ(split.password, c.split.password);
    }
}

} // namespace

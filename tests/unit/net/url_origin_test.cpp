// SPDX-License-Identifier: MIT
#include "core/net/url_origin.hpp"

#include <optional>

#include <gtest/gtest.h>

namespace {

// Checks that url_origin reduces a URL to scheme, host and port in one spelling, and that
// is_loopback_url accepts loopback hosts but not names that merely begin like one. Text that is no
// URL has no origin and is not loopback.
TEST(UrlOrigin, compares_scheme_host_and_port_whatever_the_spelling) {
    EXPECT_EQ(core::url_origin("https://API.github.com/users/x"), "https://api.github.com:443");
    // The default port is filled in, so leaving out 443 and writing it give the same origin.
    EXPECT_EQ(core::url_origin("https://api.github.com:443/x?page=2"),
              core::url_origin("https://api.github.com"));
    EXPECT_NE(core::url_origin("http://api.github.com"),
              core::url_origin("https://api.github.com"));
    EXPECT_NE(core::url_origin("https://api.github.com:8443"),
              core::url_origin("https://api.github.com"));
    // The host is compared whole; a prefix match would take these two for one.
    EXPECT_NE(core::url_origin("https://api.github.com.evil.example"),
              core::url_origin("https://api.github.com"));
    EXPECT_EQ(core::url_origin("not a url"), std::nullopt);

    for (const char* url :
         {"http://127.0.0.1:1", "http://127.1.2.3", "http://localhost:80/x", "http://[::1]:8080"}) {
        EXPECT_TRUE(core::is_loopback_url(url)) << url;
    }
    for (const char* url :
         {"http://127.example.com", "http://10.0.0.1", "http://localhost.evil", "nonsense"}) {
        EXPECT_FALSE(core::is_loopback_url(url)) << url;
    }
}

} // namespace

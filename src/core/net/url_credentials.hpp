// SPDX-License-Identifier: MIT
#pragma once

// split_url_credentials: the user name and password of a clone address apart from the address,
// as Forgejo requires them and Gitea accepts them.

#include <string>
#include <string_view>

namespace core {

// A clone address without its userinfo, and what the userinfo held.
struct UrlCredentials {
    // The address as given, with "user:password@" taken out and nothing else changed.
    std::string address;
    // Percent-decoded; both empty when the address holds no userinfo.
    std::string username{};
    std::string password{};
};

// `url` ("https://user:p%40ss@host/o/r.git") split into "https://host/o/r.git", "user" and
// "p@ss". An address without userinfo, one that is not `scheme://…`, or one whose decoded
// userinfo is not valid UTF-8 or holds a NUL (which no JSON body could carry as it was meant)
// comes back whole, with no credentials.
[[nodiscard]] UrlCredentials split_url_credentials(std::string_view url);

} // namespace core

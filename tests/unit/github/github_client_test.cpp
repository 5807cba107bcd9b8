// SPDX-License-Identifier: MIT
#include "core/github/github_client.hpp"
#include "core/net/curl_handle.hpp"

#include <gtest/gtest.h>

namespace {

TEST(GitHubClient, takes_clone_addresses_on_the_api_s_own_host_for_those_of_its_token) {
    const core::CurlGlobal curl;
    const core::HttpTransport transport;
    struct Case {
        const char* api;
        const char* clone_url;
        bool on_api_host;
    };
    const std::vector<Case> cases = {
        {"https://api.github.com", "https://github.com/o/r.git", true},
        {"https://api.github.com", "https://GitHub.com/o/r.git", true},
        {"https://api.github.com", "https://api.github.com/o/r.git", false},
        {"https://api.github.com", "https://github.com.evil.example/o/r.git", false},
        {"https://api.github.com", "https://gist.github.com/o/r.git", false},
        {"https://api.github.com", "https://user:secret@evil.example/o/r.git", false},
        // GitHub Enterprise serves the API and the repositories on one host.
        {"https://ghe.example/api/v3", "https://ghe.example/o/r.git", true},
        {"https://ghe.example/api/v3", "http://ghe.example:8080/o/r.git", true},
        {"https://ghe.example/api/v3", "https://github.com/o/r.git", false},
        {"http://127.0.0.1:8080", "https://127.0.0.1/o/r.git", true},
        {"http://127.0.0.1:8080", "not a url", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.api) + " " + c.clone_url);
        const core::GitHubClient client(transport, c.api, std::nullopt, {});
        EXPECT_EQ(client.clones_from_api_host(c.clone_url), c.on_api_host);
    }
}

} // namespace

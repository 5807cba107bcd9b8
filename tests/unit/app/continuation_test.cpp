// SPDX-License-Identifier: MIT
#include "core/app/continuation.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Continuation, a_report_names_its_server_without_credentials_or_trailing_slashes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://gitea.example.com", "https://gitea.example.com"},
        {"https://gitea.example.com//", "https://gitea.example.com"},
        {"https://me:secret@gitea.example.com:3000/", "https://gitea.example.com:3000"},
        {"https://example.com/gitea/", "https://example.com/gitea"},
        // An @ past the host is part of the path, not credentials.
        {"https://example.com/a@b", "https://example.com/a@b"},
    };
    for (const auto& [git_url, server] : cases) {
        EXPECT_EQ(core::reported_server(git_url), server) << git_url;
    }
}

} // namespace

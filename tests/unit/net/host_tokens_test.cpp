// SPDX-License-Identifier: MIT
#include "core/net/host_tokens.hpp"

#include <gtest/gtest.h>

namespace {

// Checks that a host's token is found whatever the case of its name, that a second token for the
// same host is ignored, and that a longer name or a mere part of one finds nothing.
TEST(HostTokens, keeps_the_first_token_of_a_host_and_matches_it_in_any_case) {
    core::HostTokens tokens;
    tokens.add("GitLab.example", "first");
    tokens.add("gitlab.example", "second");
    tokens.add("codeberg.org", "berg");
    ASSERT_NE(tokens.find("gitlab.EXAMPLE"), nullptr);
    EXPECT_EQ(*tokens.find("gitlab.EXAMPLE"), "first");
    EXPECT_EQ(*tokens.find("codeberg.org"), "berg");
    EXPECT_EQ(tokens.find("gitlab.example.evil"), nullptr);
    EXPECT_EQ(tokens.find("example"), nullptr);
}

} // namespace

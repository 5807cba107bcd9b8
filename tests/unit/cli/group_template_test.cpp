// SPDX-License-Identifier: MIT
#include "core/cli/group_template.hpp"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

// These table-driven tests pin how a group template turns into an owner name and which templates
// are refused. Filling replaces every {owner} with the account, each slash in it written as a
// dash, so "{owner}.{owner}" with "a/b" gives "a-b.a-b".
TEST(GroupTemplate, fills_each_placeholder_with_the_account) {
    // -g, the account, the owner.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"mirror-{owner}", "octo", "mirror-octo"},
        {"{owner}", "Octo", "Octo"},
        {"mirror-{owner}", "acme/tools", "mirror-acme-tools"},
        {"{owner}-mirror", "acme/tools/deep", "acme-tools-deep-mirror"},
        {"{owner}.{owner}", "a/b", "a-b.a-b"},
        {"mirror-{owner}", "", "mirror-"},
        {"plain", "octo", "plain"},
    };
    for (const auto& [group, account, owner] : cases) {
        EXPECT_EQ(core::fill_group(group, account), owner) << group << " " << account;
        // "plain" is the one row without a placeholder, so a new row without one must extend this
        // comparison.
        EXPECT_EQ(core::holds_owner_placeholder(group), group != "plain") << group;
    }
}

// A refusal quotes from the offending opening brace through the next closing one, or to the end if
// none follows; a stray closing brace is quoted alone.
TEST(GroupTemplate, refuses_any_other_brace) {
    // -g, and what the refusal names ("" when taken).
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mirror-{owner}", ""},
        {"{owner}{owner}", ""},
        {"plain", ""},
        {"mirror-{user}", "{user}"},
        {"mirror-{Owner}", "{Owner}"},
        {"mirror-{owner", "{owner"},
        {"mirror-owner}", "}"},
        {"{owner}}", "}"},
        {"{{owner}", "{{owner}"},
    };
    for (const auto& [group, named] : cases) {
        const core::Result<void> checked = core::check_group_template(group);
        if (named.empty()) {
            EXPECT_TRUE(checked) << group;
            continue;
        }
        // ASSERT leaves the test here, since an accepted template has no error to read below.
        ASSERT_FALSE(checked) << group;
        EXPECT_EQ(checked.error().message,
                  "the group holds '" + named + "': the only placeholder it may hold is {owner}")
            << group;
    }
}

} // namespace

// SPDX-License-Identifier: MIT
#include "core/gitea/owner_name.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Holds check_owner_name() to one exact message for each rule a name can break, with an empty
// problem for an accepted name. The length limit is inclusive, so 40 characters pass and 41 fail.
// Separators are barred at either end and side by side, even when the two differ, as in
// "mirror-.acme". Reserved names and endings match whatever their case: "Explore" is refused, and
// "docs.WIKI" is reported as '.wiki'.
TEST(OwnerName, takes_what_gitea_takes_as_a_user_name) {
    // Shared by the names with a blank, a slash and a two-byte UTF-8 letter, which all break the
    // same rule.
    const std::string characters = "only ASCII letters, digits, '-', '_' and '.' may make an "
                                   "owner's name";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mirror-octo", ""},
        {"Mirror_acme.tools-2", ""},
        {"0x", ""},
        {std::string(40, 'a'), ""},
        {"", "it is empty"},
        {std::string(41, 'a'), "it is longer than 40 characters"},
        {"mirror acme", characters},
        {"mirror-caf\xc3\xa9", characters},
        {"mirror/acme", characters},
        {"-mirror", "an owner's name begins with a letter or a digit"},
        {"_mirror", "an owner's name begins with a letter or a digit"},
        {".mirror", "an owner's name begins with a letter or a digit"},
        {"mirror-", "an owner's name does not end with '-', '_' or '.'"},
        {"mirror.", "an owner's name does not end with '-', '_' or '.'"},
        {"mirror--acme", "an owner's name holds no two of '-', '_' and '.' in a row"},
        {"mirror-.acme", "an owner's name holds no two of '-', '_' and '.' in a row"},
        {"mirror..acme", "an owner's name holds no two of '-', '_' and '.' in a row"},
        {"admin", "Gitea reserves it"},
        {"Explore", "Gitea reserves it"},
        {"user", "Gitea reserves it"},
        {"mirror.git", "Gitea refuses an owner's name ending in '.git'"},
        {"docs.WIKI", "Gitea refuses an owner's name ending in '.wiki'"},
        {"feed.rss", "Gitea refuses an owner's name ending in '.rss'"},
        {"feed.atom", "Gitea refuses an owner's name ending in '.atom'"},
    };
    for (const auto& [name, problem] : cases) {
        const core::Result<void> checked = core::check_owner_name(name);
        // The name labels a failure, since the same problem text serves several rows.
        EXPECT_EQ(checked ? "" : checked.error().message, problem) << name;
    }
}

} // namespace

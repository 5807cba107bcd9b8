// SPDX-License-Identifier: MIT
#include "core/gitea/repository_name.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Covers how a repository's name is derived from its URL and which names are refused beforehand.
// repository_name() takes what follows the last slash and removes ".git" wherever it stands, not
// only at the end. The removal is one pass: "x.git.git" loses both and gives "x", while
// "a.g.gitit" becomes "a.git" and is not cut again. A URL that ends in a slash gives an empty
// name, which check_gitea_name() refuses.
TEST(RepositoryName, takes_the_last_path_piece_without_git) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://example.com/owner/project.git", "project"},
        {"https://example.com/owner/project", "project"},
        {"https://example.com/owner/my.github.io", "myhub.io"},
        {"https://example.com/owner/a.g.gitit", "a.git"},
        {"https://example.com/owner/", ""},
        {"project.git", "project"},
        {"git@example.com:owner/x.git.git", "x"},
        {"", ""},
    };
    for (const auto& [url, name] : cases) {
        EXPECT_EQ(core::repository_name(url), name) << url;
    }
}

// The order of the rules shows in the message: ".." alone is reserved, while "a..b" and "..a" fall
// under the rule about two dots. 100 characters pass and 101 do not, and the barred endings match
// in either case.
TEST(RepositoryName, knows_the_names_gitea_refuses) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"project", ""},
        {"my.repo_name-2", ""},
        {std::string(100, 'a'), ""},
        {"", "the name is empty"},
        {std::string(101, 'a'), "the name is longer than 100 characters"},
        {"caf\xc3\xa9", "only ASCII letters, digits, '-', '_' and '.' are allowed"},
        {"a b", "only ASCII letters, digits, '-', '_' and '.' are allowed"},
        {".", "the name is reserved"},
        {"..", "the name is reserved"},
        {"-", "the name is reserved"},
        {"a..b", "Gitea 1.24 and later refuse '..' inside a name"},
        {"..a", "Gitea 1.24 and later refuse '..' inside a name"},
        {"x.GIT", "names ending in .git are not allowed"},
        {"docs.wiki", "names ending in .wiki are not allowed"},
        {"feed.RSS", "names ending in .rss are not allowed"},
        {"feed.atom", "names ending in .atom are not allowed"},
    };
    for (const auto& [name, problem] : cases) {
        const core::Result<void> checked = core::check_gitea_name(name);
        // The message is read only after a failure; an accepted name compares as empty.
        EXPECT_EQ(checked ? "" : checked.error().message, problem) << name;
    }
}

} // namespace

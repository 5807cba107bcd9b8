// SPDX-License-Identifier: MIT
#include "core/forges/forge_listing.hpp"

#include <gtest/gtest.h>

namespace {

using core::DiscoveredRepository;

// What a test checks of one repository read.
struct Read {
    std::string name;
    std::string full_name;
    std::string clone_url;
    bool is_private;
    bool fork;
    bool archived;
    std::string description;
};

void expect_read(const std::vector<DiscoveredRepository>& repositories,
                 const std::vector<Read>& expected) {
    ASSERT_EQ(repositories.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(repositories[i].name, expected[i].name);
        EXPECT_EQ(repositories[i].full_name, expected[i].full_name);
        EXPECT_EQ(repositories[i].clone_url, expected[i].clone_url);
        EXPECT_EQ(repositories[i].is_private, expected[i].is_private);
        EXPECT_EQ(repositories[i].fork, expected[i].fork);
        EXPECT_EQ(repositories[i].archived, expected[i].archived);
        EXPECT_EQ(repositories[i].description, expected[i].description);
    }
}

TEST(ForgeListing, reads_gitlab_projects_by_path_visibility_and_fork_origin) {
    const auto parsed = core::parse_gitlab_page(R"([
        {"id": 1, "name": "Tool One", "path": "tool-one", "path_with_namespace": "acme/tools/tool-one",
         "http_url_to_repo": "https://gitlab.example/acme/tools/tool-one.git", "visibility": "private",
         "archived": true, "description": "the first", "forked_from_project": null},
        {"id": 2, "path": "two", "http_url_to_repo": "https://gitlab.example/acme/two.git",
         "visibility": "internal", "forked_from_project": {"id": 9}, "description": null},
        {"id": 3, "path": "three", "http_url_to_repo": "http://gitlab.example/acme/three.git",
         "visibility": "public", "archived": false},
        {"id": 4, "path": "four", "http_url_to_repo": "https://gitlab.example/acme/four.git"}])");
    ASSERT_TRUE(parsed) << parsed.error().message;
    expect_read(
        *parsed,
        {
            {"tool-one", "acme/tools/tool-one", "https://gitlab.example/acme/tools/tool-one.git",
             true, false, true, "the first"},
            {"two", "", "https://gitlab.example/acme/two.git", true, true, false, ""},
            {"three", "", "http://gitlab.example/acme/three.git", false, false, false, ""},
            // A listing that says nothing of its visibility is taken as the narrower.
            {"four", "", "https://gitlab.example/acme/four.git", true, false, false, ""},
        });
}

TEST(ForgeListing, reads_gitea_repositories_internal_ones_private_and_mirrors_as_any) {
    const auto parsed = core::parse_gitea_page(R"([
        {"id": 1, "name": "one", "full_name": "org/one", "clone_url": "https://codeberg.org/org/one.git",
         "private": false, "internal": true, "fork": true, "archived": false, "description": "d"},
        {"name": "two", "clone_url": "https://codeberg.org/org/two.git", "private": true},
        {"name": "copy", "clone_url": "https://codeberg.org/org/copy.git", "mirror": true,
         "original_url": "https://elsewhere.example/x.git", "archived": true}])");
    ASSERT_TRUE(parsed) << parsed.error().message;
    expect_read(*parsed,
                {
                    {"one", "org/one", "https://codeberg.org/org/one.git", true, true, false, "d"},
                    {"two", "", "https://codeberg.org/org/two.git", true, false, false, ""},
                    {"copy", "", "https://codeberg.org/org/copy.git", false, false, true, ""},
                });
    EXPECT_TRUE(core::parse_gitea_page("[]")->empty());
}

TEST(ForgeListing, tells_why_a_page_cannot_be_used) {
    using Parse = core::Result<std::vector<DiscoveredRepository>> (*)(std::string_view);
    struct Case {
        Parse parse;
        std::string body;
        std::string problem;
    };
    const Parse gitlab = core::parse_gitlab_page;
    const Parse gitea = core::parse_gitea_page;
    // clang-format off
    const std::vector<Case> cases = {
        {gitlab, "<html>", "the reply is not JSON"},
        {gitlab, R"({"message":"404 Group Not Found"})", "the reply is not a list of repositories"},
        {gitlab, R"(["x"])", "an entry of the list is not a repository"},
        {gitlab, R"([{"name":"n","http_url_to_repo":"https://h/o/n.git"}])", "a repository has no `path`"},
        {gitlab, R"([{"path":"n","clone_url":"https://h/o/n.git"}])", "a repository has no `http_url_to_repo`"},
        {gitlab, R"([{"path":"n","http_url_to_repo":"git@h:o/n.git"}])", "a repository's `http_url_to_repo` is not an http(s) address"},
        {gitlab, R"([{"path":"n m","http_url_to_repo":"https://h/o/n.git"}])", "a repository's `path` holds a space or a control character"},
        {gitlab, R"([{"path":"n","http_url_to_repo":"https://h/o/n.git","archived":"no"}])", "a repository's `archived` is not true or false"},
        {gitea, R"({"message":"not found"})", "the reply is not a list of repositories"},
        {gitea, R"([{"clone_url":"https://h/o/n.git"}])", "a repository has no `name`"},
        {gitea, R"([{"name":"n","clone_url":"ssh://h/o/n.git"}])", "a repository's `clone_url` is not an http(s) address"},
        {gitea, R"([{"name":"n","clone_url":"https://h/o/\u0007n.git"}])", "a repository's `clone_url` holds a space or a control character"},
        {gitea, R"([{"name":"n","clone_url":"https://h/o/n.git","internal":1}])", "a repository's `internal` is not true or false"},
        {gitea, R"([{"name":"n","clone_url":"https://h/o/n.git","fork":"true"}])", "a repository's `fork` is not true or false"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto parsed = c.parse(c.body);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, c.problem);
    }
}

} // namespace

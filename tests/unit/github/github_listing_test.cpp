// SPDX-License-Identifier: MIT
#include "core/github/github_listing.hpp"
#include "core/github/page_numbers.hpp"

#include <gtest/gtest.h>

namespace {

std::string page_problem(const std::string& body) {
    const auto parsed = core::parse_repository_page(body);
    return parsed ? "" : parsed.error().message;
}

TEST(GitHubListing, reads_the_members_discovery_needs_in_page_order) {
    const auto parsed = core::parse_repository_page(R"([
        {"id": 1, "name": "one", "full_name": "o/one", "clone_url": "https://github.com/o/one.git",
         "private": true, "fork": false, "archived": true, "owner": {"login": "o"},
         "description": null},
        {"name": "two", "clone_url": "http://ghe.local/o/two.git", "fork": true,
         "private": null}])");
    ASSERT_TRUE(parsed) << parsed.error().message;
    const std::vector<core::DiscoveredRepository>& repositories = *parsed;
    ASSERT_EQ(repositories.size(), 2U);
    EXPECT_EQ(repositories[0].name, "one");
    EXPECT_EQ(repositories[0].full_name, "o/one");
    EXPECT_EQ(repositories[0].clone_url, "https://github.com/o/one.git");
    EXPECT_TRUE(repositories[0].is_private);
    EXPECT_FALSE(repositories[0].fork);
    EXPECT_TRUE(repositories[0].archived);
    EXPECT_EQ(repositories[1].full_name, "");
    EXPECT_FALSE(repositories[1].is_private);
    EXPECT_TRUE(repositories[1].fork);
    EXPECT_FALSE(repositories[1].archived);
    EXPECT_TRUE(core::parse_repository_page("[]")->empty());
}

TEST(GitHubListing, tells_why_a_page_cannot_be_used) {
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<html>", "the reply is not JSON"},
        {R"({"message":"Not Found"})", "the reply is not a list of repositories"},
        {"[1]", "an entry of the list is not a repository"},
        {R"([{"clone_url":"https://h/o/r.git"}])", "a repository has no `name`"},
        {R"([{"name":"r","clone_url":""}])", "a repository has no `clone_url`"},
        {R"([{"name":"r","clone_url":7}])", "a repository has no `clone_url`"},
        {R"([{"name":"r","clone_url":"git@github.com:o/r.git"}])", "a repository's `clone_url` is not an http(s) address"},
        {R"([{"name":"r","clone_url":"file:///etc"}])", "a repository's `clone_url` is not an http(s) address"},
        {R"([{"name":"r","clone_url":"https://h/o/r\u001b[2J.git"}])", "a repository's `clone_url` holds a space or a control character"},
        {R"([{"name":"r x","clone_url":"https://h/o/r.git"}])", "a repository's `name` holds a space or a control character"},
        {R"([{"name":"r","clone_url":"https://h/o/r.git","private":"yes"}])", "a repository's `private` is not true or false"},
    };
    // clang-format on
    for (const auto& [body, problem] : cases) {
        EXPECT_EQ(page_problem(body), problem) << body;
    }
}

TEST(GitHubListing, finds_the_next_page_in_a_link_header) {
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(<https://api.github.com/organizations/9/repos?per_page=100&page=2>; rel="next", )" R"(<https://api.github.com/organizations/9/repos?per_page=100&page=3>; rel="last")", "https://api.github.com/organizations/9/repos?per_page=100&page=2"},
        {R"(<https://a/x?page=1>; rel="prev", <https://a/x?page=3>; rel="next", )" R"(<https://a/x?page=4>; rel="last", <https://a/x?page=1>; rel="first")", "https://a/x?page=3"},
        {R"(<https://a/x?page=1>; rel="first", <https://a/x?page=3>; rel="prev")", ""},
        {R"(<https://a/x?page=2>;rel=next)", "https://a/x?page=2"},
        {R"(<https://a/x?page=2>; title="a"; rel="last next")", "https://a/x?page=2"},
        {R"(<https://a/x?page=2>; rel="nextpage")", ""},
        {"", ""},
        {"garbage", ""},
        {R"(<https://a/x?page=2; rel="next")", ""},
    };
    // clang-format on
    for (const auto& [header, next] : cases) {
        EXPECT_EQ(core::next_page_link(header).value_or(""), next) << header;
    }
}

TEST(GitHubListing, finds_the_last_page_in_a_link_header) {
    EXPECT_EQ(core::last_page_link(R"(<https://a/x?page=2>; rel="next", <https://a/x?page=9>; )"
                                   R"(rel="last")")
                  .value_or(""),
              "https://a/x?page=9");
    EXPECT_EQ(core::last_page_link(R"(<https://a/x?page=1>; rel="first", <https://a/x?page=3>; )"
                                   R"(rel="prev")"),
              std::nullopt);
}

TEST(GitHubListing, numbers_the_later_pages_only_when_next_is_the_last_page_s_address_for_two) {
    struct Case {
        std::string next;
        std::string last;
        // Pages 3 and last when numbered; empty when not.
        std::string third;
        std::size_t pages = 0;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"https://a/o/9/repos?type=all&per_page=100&page=2", "https://a/o/9/repos?type=all&per_page=100&page=100", "https://a/o/9/repos?type=all&per_page=100&page=3", 100},
        {"https://a/x?page=2&per_page=100", "https://a/x?page=12&per_page=100", "https://a/x?page=3&per_page=100", 12},
        // Page 2 is the last: nothing to read ahead.
        {"https://a/x?page=2", "https://a/x?page=2", ""},
        // The addresses differ in more than the number.
        {"https://a/x?page=2", "https://a/y?page=5", ""},
        {"https://a/x?page=2&since=9", "https://a/x?page=5&since=12", ""},
        // No page number, or one not written as a plain number.
        {"https://a/x?after=abc", "https://a/x?after=xyz", ""},
        {"https://a/x?page=2", "https://a/x?page=05", ""},
        {"https://a/x?page=2", "https://a/x?page=5x", ""},
        {"https://a/x?page=2", "https://a/x?page=99999999999999999999999", ""},
        {"https://a/x?page=2&page=2", "https://a/x?page=5&page=5", ""},
        {"https://a/x?page=2#f", "https://a/x?page=5#f", ""},
        {"https://a/x/page=2", "https://a/x/page=5", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        const auto pages = core::numbered_pages(c.next, c.last);
        EXPECT_EQ(pages ? pages->address(3) : "", c.third);
        EXPECT_EQ(pages ? pages->last() : 0, c.pages);
        if (pages) {
            EXPECT_EQ(pages->address(pages->last()), c.last);
        }
    }
}

} // namespace

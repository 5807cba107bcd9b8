// SPDX-License-Identifier: MIT
#include "core/gitea/held_listing.hpp"

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

// A reply of `status` with `body` and, when not empty, an X-Total-Count of `total`.
core::Reply reply(long status, std::string body, const std::string& total = "") {
    core::Reply made{.status_code = status, .body = std::move(body)};
    made.headers["date"] = "Sun, 06 Nov 1994 08:49:37 GMT";
    if (!total.empty()) {
        made.headers["x-total-count"] = total;
    }
    return made;
}

// A search page of the repositories `full_names`.
std::string page_of(const std::vector<std::string>& full_names) {
    std::string data;
    for (const std::string& name : full_names) {
        data += fmt::format(R"({}{{"full_name":"{}","mirror":true,"mirror_interval":"8h0m0s"}})",
                            data.empty() ? "" : ",", name);
    }
    return fmt::format(R"({{"ok":true,"data":[{}]}})", data);
}

const std::string USER = "users/org";
const std::string ORG = "orgs/org";
std::string search(int page) {
    return fmt::format("repos/search?uid=7&exclusive=true&limit=50&page={}", page);
}

struct Case {
    std::string name;
    std::map<std::string, core::Reply> replies;
    std::size_t most_requests = 100;
    bool complete = true;
};

TEST(ReadHeldListing, is_complete_only_when_every_page_came_with_one_steady_count) {
    const core::Reply id = reply(200, R"({"id":7,"login":"org"})");
    const core::Reply refused = reply(403, R"({"message":"token does not have …"})");
    const core::Reply first = reply(200, page_of({"org/a", "org/B"}), "3");
    const std::vector<Case> cases = {
        {.name = "two pages",
         .replies = {{USER, id},
                     {search(1), first},
                     {search(2), reply(200, page_of({"org/c"}), "3")}}},
        {.name = "an organisation the users route will not tell",
         .replies = {{USER, refused},
                     {ORG, id},
                     {search(1), first},
                     {search(2), reply(200, page_of({"org/c"}), "3")}}},
        {.name = "no owner", .replies = {{USER, refused}, {ORG, refused}}, .complete = false},
        {.name = "a count that changed",
         .replies = {{USER, id},
                     {search(1), first},
                     {search(2), reply(200, page_of({"org/c"}), "4")}},
         .complete = false},
        {.name = "a page that ends early",
         .replies = {{USER, id}, {search(1), first}, {search(2), reply(200, page_of({}), "3")}},
         .complete = false},
        {.name = "the same repository twice",
         .replies = {{USER, id},
                     {search(1), first},
                     {search(2), reply(200, page_of({"org/a"}), "3")}},
         .complete = false},
        {.name = "no count",
         .replies = {{USER, id}, {search(1), reply(200, page_of({}))}},
         .complete = false},
        {.name = "a reply that is no listing",
         .replies = {{USER, id}, {search(1), reply(200, "[]", "0")}},
         .complete = false},
        {.name = "more pages than lookups",
         .replies = {{USER, id},
                     {search(1), first},
                     {search(2), reply(200, page_of({"org/c"}), "3")}},
         .most_requests = 2,
         .complete = false},
        {.name = "a scope the search needs",
         .replies = {{USER, id}, {search(1), refused}},
         .complete = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        const core::ApiGet get = [&](const std::string& route) -> core::TransferResult {
            asked.push_back(route);
            const auto found = c.replies.find(route);
            if (found == c.replies.end()) {
                return core::TransportError{.request_sent = false, .description = "refused"};
            }
            return found->second;
        };
        const auto listing = core::read_held_listing(get, "org", c.most_requests);
        ASSERT_EQ(listing.ok(), c.complete) << (listing ? "" : listing.error().message);
        if (!c.complete) {
            continue;
        }
        EXPECT_EQ(listing->size(), 3U);
        const auto held = listing->look_up("ORG", "b");
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ(held->answer, core::HeldLookup::Answer::held);
        EXPECT_EQ(held->repository.full_name, "org/B");
        EXPECT_EQ(held->server_time, std::chrono::sys_seconds{std::chrono::seconds{784111777}});
        EXPECT_EQ(listing->look_up("org", "free")->answer, core::HeldLookup::Answer::not_held);
        // Another owner's names are not the listing's to answer.
        EXPECT_FALSE(listing->look_up("alice", "a").has_value());
    }
}

TEST(ReadHeldListing,
     keeps_the_lookups_of_the_names_it_is_read_for_and_of_others_that_they_are_held) {
    const std::map<std::string, core::Reply> replies = {
        {USER, reply(200, R"({"id":7,"login":"org"})")},
        {search(1), reply(200, page_of({"org/a", "org/B"}), "3")},
        {search(2), reply(200, page_of({"org/c"}), "3")}};
    const core::ApiGet get = [&](const std::string& route) -> core::TransferResult {
        return replies.at(route);
    };
    const auto listing = core::read_held_listing(
        get, "org", 100, [](std::string_view key) { return key == "org/b" || key == "org/free"; });
    ASSERT_TRUE(listing.ok()) << listing.error().message;
    EXPECT_EQ(listing->size(), 1U);
    EXPECT_EQ(listing->look_up("org", "B")->answer, core::HeldLookup::Answer::held);
    EXPECT_EQ(listing->look_up("org", "free")->answer, core::HeldLookup::Answer::not_held);
    // Held, but its lookup is the server's to give.
    EXPECT_FALSE(listing->look_up("org", "A").has_value());
}

} // namespace

// SPDX-License-Identifier: MIT
#include "core/app/name_lookups.hpp"
#include "core/gitea/held_name.hpp"
#include "core/net/curl_handle.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/run_arguments.hpp"

#include <chrono>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

const std::string E = "https://example.com/owner/";
// The server's clock stands still, so that each way reads the same Date.
const auto NOW = std::chrono::sys_seconds{std::chrono::seconds{1'800'000'000}};
// Neither way may ask for them: the listing looks at more than one page of them.
constexpr std::size_t NEVER = std::numeric_limits<std::size_t>::max();
constexpr std::size_t ALWAYS = 0;

testsupport::FakeGiteaOptions still_clock(bool read_scopes = true) {
    testsupport::FakeGiteaOptions options;
    options.clock = [] { return std::chrono::system_clock::time_point(NOW); };
    options.read_user_scope = read_scopes;
    options.read_organization_scope = read_scopes;
    return options;
}

// What "org" holds, and a few of "alice", beyond pages of other repositories of both.
void hold_cases(testsupport::FakeGitea& server) {
    const auto hold = [&](testsupport::HeldRepository repository) {
        ASSERT_TRUE(server.hold(std::move(repository)));
    };
    hold({.owner = "org",
          .name = "mine",
          .mirror = true,
          .original_url = E + "mine",
          .mirror_interval = "347h0m0s"});
    hold(testsupport::migration_shell("org", "young", E + "young", NOW - 1min));
    hold(testsupport::migration_shell("org", "dead", E + "dead", NOW - 30h));
    hold({.owner = "org",
          .name = "theirs",
          .mirror = true,
          .original_url = "https://example.org/bob/theirs",
          .mirror_interval = "8h0m0s"});
    hold({.owner = "org", .name = "plain"});
    hold({.owner = "org",
          .name = "Mixed",
          .mirror = true,
          .original_url = E + "mixed",
          .mirror_interval = "8h0m0s"});
    hold({.owner = "alice",
          .name = "elsewhere",
          .mirror = true,
          .original_url = E + "elsewhere",
          .mirror_interval = "8h0m0s"});
    for (int i = 0; i < 120; ++i) {
        hold({.owner = i % 2 == 0 ? "org" : "alice", .name = fmt::format("filler-{}", i)});
    }
}

// The plan of `names` (as E + NAME) into "org", a shell counting as left over after an hour.
core::MigrationPlan plan_of(const Strings& names) {
    const Strings urls = testsupport::addresses(E, names);
    core::MigrationTerms terms{std::string("org"), std::nullopt};
    terms.leftovers.age = std::chrono::hours(1);
    return core::plan_migrations(core::gather_mirror_list(urls, std::nullopt), std::move(terms),
                                 false, [] { return std::chrono::hours(8); });
}

const Strings NAMES = {"free",  "mine",  "young",     "dead", "theirs",
                       "plain", "MIXED", "elsewhere", "x.GIT"};

void expect_same_finding(const core::DestinationFinding& single,
                         const core::DestinationFinding& listed) {
    EXPECT_EQ(listed.holding, single.holding);
    EXPECT_EQ(listed.not_held, single.not_held);
    EXPECT_EQ(listed.taken_reason ? *listed.taken_reason : "",
              single.taken_reason ? *single.taken_reason : "");
}

// What the lookups of `plan` find on a fresh server holding the cases, reading the listing from
// `listing_from` names on; `requests` is set to what the server was sent.
auto found_in_cases(const core::MigrationPlan& plan, std::size_t listing_from,
                    std::size_t& requests) {
    testsupport::FakeGitea server(still_clock());
    server.start();
    hold_cases(server);
    const auto creator = core::RepositoryCreator::for_token(server.base_url(), "t");
    auto lookups = core::look_up_destination(creator, plan, 1, listing_from);
    requests = server.request_count();
    return lookups;
}

TEST(LookUpDestination, finds_from_the_owner_s_listing_what_single_lookups_find_in_a_few_pages) {
    const core::CurlGlobal curl;
    const core::MigrationPlan plan = plan_of(NAMES);
    std::size_t single_requests = 0;
    std::size_t listed_requests = 0;
    const auto single = found_in_cases(plan, NEVER, single_requests);
    const auto listed = found_in_cases(plan, ALWAYS, listed_requests);
    ASSERT_TRUE(single.ok() && listed.ok());
    ASSERT_EQ(listed->size(), single->size());
    for (std::size_t i = 0; i < NAMES.size(); ++i) {
        SCOPED_TRACE(NAMES[i]);
        expect_same_finding((*single)[i], (*listed)[i]);
    }
    // The cases are each told apart, not all alike.
    EXPECT_EQ((*listed)[3].holding, core::NameHolding::this_source_leftover);
    EXPECT_TRUE((*listed)[7].not_held);
    // One GET a name Gitea takes; for the listing, the owner's id and its two pages of 50.
    EXPECT_EQ(single_requests, NAMES.size() - 1);
    EXPECT_EQ(listed_requests, 3U);
}

TEST(LookUpDestination, reads_the_listing_of_each_owner_of_a_run_of_several) {
    const core::CurlGlobal curl;
    // Found under the accounts "o" and "a", which -g '{owner}' makes "org" and "alice".
    core::MirrorList list;
    // More names per owner than its listing costs requests.
    for (const auto& [account, name] :
         {std::pair{"o", "mine"}, std::pair{"a", "elsewhere"}, std::pair{"a", "mine"},
          std::pair{"o", "dead"}, std::pair{"o", "young"}, std::pair{"o", "theirs"},
          std::pair{"o", "plain"}, std::pair{"a", "dead"}, std::pair{"a", "free"}}) {
        list.add_found(E + name, core::EntryOrigin::discovered_public, "", account);
    }
    core::MigrationTerms terms{std::string("{owner}"), std::nullopt};
    terms.leftovers.age = std::chrono::hours(1);
    const core::MigrationPlan plan = core::plan_migrations(
        list, terms, false, [] { return std::chrono::hours(8); }, {"org", "alice"});
    std::size_t single_requests = 0;
    std::size_t listed_requests = 0;
    const auto single = found_in_cases(plan, NEVER, single_requests);
    const auto listed = found_in_cases(plan, ALWAYS, listed_requests);
    ASSERT_TRUE(single.ok() && listed.ok());
    for (std::size_t i = 0; i < plan.requests.size(); ++i) {
        SCOPED_TRACE(i);
        expect_same_finding((*single)[i], (*listed)[i]);
    }
    // Each name is looked up under its own owner: alice holds no "mine", org no "elsewhere".
    EXPECT_EQ((*listed)[0].holding, core::NameHolding::this_source);
    EXPECT_EQ((*listed)[1].holding, core::NameHolding::this_source);
    EXPECT_TRUE((*listed)[2].not_held);
    EXPECT_EQ((*listed)[3].holding, core::NameHolding::this_source_leftover);
    EXPECT_EQ(single_requests, 9U);
    // For each owner, its id and its two pages of 50.
    EXPECT_EQ(listed_requests, 6U);
}

TEST(LookUpDestination, looks_each_name_up_when_the_token_cannot_read_the_owner_s_id) {
    const core::CurlGlobal curl;
    const core::MigrationPlan plan = plan_of(NAMES);
    testsupport::FakeGitea server(still_clock(false));
    server.start();
    hold_cases(server);
    const auto creator = core::RepositoryCreator::for_token(server.base_url(), "t");

    const auto lookups = core::look_up_destination(creator, plan, 1, ALWAYS);

    ASSERT_TRUE(lookups.ok()) << lookups.error().message;
    EXPECT_EQ((*lookups)[1].holding, core::NameHolding::this_source);
    // users/org and orgs/org refused, then one GET a name.
    EXPECT_EQ(server.request_count(), 2 + NAMES.size() - 1);
}

TEST(HeldBeforeSending, judges_an_entry_from_the_listing_as_from_its_own_lookup) {
    const core::CurlGlobal curl;
    const core::MigrationPlan plan = plan_of(NAMES);
    testsupport::FakeGitea server(still_clock());
    server.start();
    hold_cases(server);
    const auto creator = core::RepositoryCreator::for_token(server.base_url(), "t");
    const std::optional<core::HeldListing> listing =
        core::listing_for(creator, plan, NAMES.size(), ALWAYS);
    ASSERT_TRUE(listing.has_value());
    const std::size_t after_listing = server.request_count();

    for (std::size_t i = 0; i < NAMES.size(); ++i) {
        SCOPED_TRACE(NAMES[i]);
        const core::MigrationRequest& request = plan.requests[i];
        const auto single = core::held_before_sending(creator, request);
        const auto listed = core::held_before_sending(creator, request, &*listing);
        ASSERT_EQ(listed.has_value(), single.has_value());
        if (single) {
            EXPECT_EQ(listed->judgement.kind, single->judgement.kind);
            EXPECT_EQ(listed->judgement.full_name, single->judgement.full_name);
            EXPECT_EQ(listed->record, single->record);
        }
        const auto earlier = core::OutcomeKind::unknown;
        const auto single_again = core::held_before_sending_again(creator, request, earlier);
        const auto listed_again =
            core::held_before_sending_again(creator, request, earlier, &*listing);
        ASSERT_EQ(listed_again.has_value(), single_again.has_value());
        if (single_again) {
            EXPECT_EQ(listed_again->judgement.kind, single_again->judgement.kind);
            EXPECT_EQ(listed_again->record, single_again->record);
        }
    }
    // Only the single lookups went to the server: those of the first form for the names Gitea
    // takes, and those of the second for every name.
    EXPECT_EQ(server.request_count() - after_listing, (NAMES.size() - 1) + NAMES.size());
}

TEST(ListingFor, is_read_only_for_more_lookups_than_its_threshold) {
    const core::CurlGlobal curl;
    testsupport::FakeGitea server(still_clock());
    server.start();
    const auto creator = core::RepositoryCreator::for_token(server.base_url(), "t");
    const core::MigrationPlan plan = plan_of({"a"});

    EXPECT_FALSE(core::listing_for(creator, plan, core::LISTING_FROM).has_value());
    EXPECT_EQ(server.request_count(), 0U);
    EXPECT_TRUE(core::listing_for(creator, plan, core::LISTING_FROM + 1).has_value());
}

} // namespace

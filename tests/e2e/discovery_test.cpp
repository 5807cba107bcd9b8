// SPDX-License-Identifier: MIT
// Repositories found on GitHub, seen from outside: the built program between a fake GitHub
// REST API and a fake Gitea, both on loopback.

#include "core/github/pages_ahead.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/fake_github.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/report_lines.hpp"
#include "tests/support/request_recorder.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using testsupport::FakeGitea;
using testsupport::FakeGitHub;
using testsupport::GitHubFault;
using testsupport::RecordedRequest;

// This address stands for one handed over with -u, and the fake GitHub holds no such repository.
// Its last part, "given", matters too: the dry run test adds a repository "Given" to collide with
// it.
const std::string GIVEN = "https://example.com/owner/given";
const std::string GITHUB_TOKEN = "ghp-discovery-9XkQ";

// The form the fake GitHub lists when no web_url option is set. Expected and received addresses
// are compared as whole strings, so the scheme, host and .git suffix must match what the fake
// produces.
std::string clone_url(const std::string& full_name) {
    return "https://github.com/" + full_name + ".git";
}

// The fake GitHub's web host when its clone addresses must be on the API's host (127.0.0.1),
// as private repositories' must.
const std::string API_HOST_WEB = "https://127.0.0.1";

// Only for Servers built with web_url set to API_HOST_WEB; with the default web host the listings
// carry clone_url's form and nothing would match.
std::string api_host_clone_url(const std::string& full_name) {
    return API_HOST_WEB + "/" + full_name + ".git";
}

// Both fake servers, started, and a way to run the program against them.
struct Servers {
    // Both fakes are open to the tests, which fill them with accounts before start() and, in
    // several tests, set faults between start() and run().
    FakeGitHub github;
    FakeGitea gitea;

    // The options reach only the GitHub side; Gitea is default-constructed in every test.
    explicit Servers(FakeGitHub::Options github_options = {}) : github(std::move(github_options)) {}

    // Must come before run(), which takes the addresses it hands to the program from these two
    // servers.
    void start() {
        github.start();
        gitea.start();
    }

    // The user "me", whose token GITHUB_TOKEN is, member of a new `organisation`.
    void add_token_user_in(const std::string& organisation) {
        // The user is added first, because the organisation's member list and the token both refer
        // to it by name.
        github.add_user("me");
        github.add_organisation(organisation, {"me"});
        github.set_token(GITHUB_TOKEN, "me");
    }

    // Points the program at both fakes and then appends the test's own arguments. It returns with
    // the exit code and the captured output, so what the fakes recorded is read after the program
    // has ended.
    [[nodiscard]] testsupport::RunResult run(const std::vector<std::string>& arguments) const {
        return testsupport::run_process(testsupport::RunArguments(gitea.base_url())
                                            .api(github.base_url())
                                            .add(arguments)
                                            .argv(),
                                        testsupport::run_options());
    }

    // What Gitea was asked to mirror, by clone address, in arrival order.
    [[nodiscard]] std::vector<std::string> mirrored() const {
        std::vector<std::string> addresses;
        // A migration without a JSON body or without clone_addr throws here and so fails the test,
        // instead of dropping out of the list. Repeated addresses stay in the list, which is what
        // lets a test see a repository mirrored twice.
        for (const RecordedRequest& request : gitea.migrations()) {
            addresses.push_back(request.json.value().at("clone_addr").get<std::string>());
        }
        return addresses;
    }

    // The migration body of each clone address.
    [[nodiscard]] std::map<std::string, nlohmann::json> bodies() const {
        // Keyed by address, so a second migration of the same address replaces the first and the
        // map's size does not reveal it. Use mirrored() where order or duplicates matter.
        std::map<std::string, nlohmann::json> by_address;
        for (const RecordedRequest& request : gitea.migrations()) {
            by_address[request.json.value().at("clone_addr").get<std::string>()] =
                request.json.value();
        }
        return by_address;
    }

    // The request targets GitHub received, in arrival order.
    [[nodiscard]] std::vector<std::string> github_targets() const {
        // Each target is the path with its query, and retries and refused requests count as well.
        // For one account the first entry is the account lookup and the second is page 1 of the
        // listing.
        std::vector<std::string> targets;
        for (const RecordedRequest& request : github.requests()) {
            targets.push_back(request.target);
        }
        return targets;
    }
};

// 250 repositories at 100 a page make pages of 100, 100 and 50. One of them is also given by hand,
// to show that an address both given and found is mirrored once, at the given place.
TEST(Discovery, an_organisation_over_three_pages_is_mirrored_once_each_after_the_given_urls) {
    Servers servers;
    servers.github.add_organisation("big");
    // The two given addresses lead, in command line order. The loop then adds every repository
    // except number 7, so the list ends with 2 + 249 = 251 addresses.
    std::vector<std::string> expected = {GIVEN, clone_url("big/r007")};
    for (int i = 0; i < 250; ++i) {
        // Padding to three digits makes the order of the names and the order of adding agree, so
        // the expected list holds whichever of the two a listing follows.
        const std::string name = fmt::format("r{:03}", i);
        servers.github.add_repository("big", name);
        if (i != 7) {
            expected.push_back(clone_url("big/" + name));
        }
    }
    servers.start();

    // One job, so the requests arrive in list order; r007 is given first and so comes first.
    const testsupport::RunResult result =
        servers.run({"-j", "1", "-u", GIVEN, clone_url("big/r007"), "--account", "big"});

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_THAT(servers.mirrored(), ElementsAreArray(expected));
    const std::vector<std::string> targets = servers.github_targets();
    // One account lookup and three pages. This is an ASSERT because the lines below index into the
    // list.
    ASSERT_EQ(targets.size(), 4U) << result.out;
    // The lookup decides which listing is read: an organisation's is under /orgs, while the user
    // "octo" in later tests is listed under /users/octo/repos.
    EXPECT_EQ(targets[0], "/users/big");
    EXPECT_EQ(targets[1], "/orgs/big/repos?type=all&per_page=100");
    // Later pages as the Link header gives them, on another path of the same host; read at
    // once, so in no fixed order.
    EXPECT_THAT(std::vector(targets.begin() + 2, targets.end()),
                UnorderedElementsAre(HasSubstr("page=2"), HasSubstr("page=3")));
    // No -T was given, so no request may carry an Authorization value, the later pages included.
    for (const RecordedRequest& request : servers.github.requests()) {
        EXPECT_THAT(request.header("User-Agent"), HasSubstr("ferolan/"));
        EXPECT_EQ(request.header("Accept"), "application/vnd.github+json");
        EXPECT_EQ(request.header("Authorization"), "");
    }
    // The listing counts what GitHub returned, r007 included; the repetition of a given address is
    // only removed afterwards.
    EXPECT_THAT(result.out,
                HasSubstr("Listed the repositories of 'big' on GitHub: 250 found, 250 kept"));
    // No filter was given, so none is named.
    EXPECT_THAT(
        testsupport::parse_log(result.out).records,
        ::testing::Contains(testsupport::LogRecord{"INFO", "Found 250 repositories on GitHub"}));
    EXPECT_THAT(result.out, Not(HasSubstr("kept by the filters")));
    // 251 is GIVEN plus 250 distinct repositories: 2 given and 250 found, less r007, which is in
    // both.
    EXPECT_THAT(result.err, HasSubstr("Summary: all 251 entries were created"));
}

// An organisation "big" of `count` repositories r0000, r0001, … and their clone addresses in
// listing order.
std::vector<std::string> add_big_organisation(FakeGitHub& github, int count) {
    github.add_organisation("big");
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i) {
        // Four digits, because the callers add up to 1450 repositories and three would break the
        // agreement between name order and listing order from r1000 on.
        const std::string name = fmt::format("r{:04}", i);
        github.add_repository("big", name);
        addresses.push_back(clone_url("big/" + name));
    }
    return addresses;
}

// The addresses of pages 2 to `last` of big's listing, as its Link headers give them (the fake
// numbers accounts from 1001 in the order added, and big is the only one).
std::vector<std::string> later_pages(int last) {
    std::vector<std::string> targets;
    // Page 1 is left out because it is asked for under /orgs/big, not under the numbered path.
    // later_pages(15) gives 14 targets, pages 2 to 15, and a last page below 2 gives none.
    for (int page = 2; page <= last; ++page) {
        targets.push_back(
            fmt::format("/organizations/1001/repos?type=all&per_page=100&page={}", page));
    }
    return targets;
}

// 1450 repositories make 15 pages, the last with 50. Page 1 is read alone, and the 14 others are
// read in parallel while the result must still follow page order.
TEST(Discovery, the_pages_after_the_first_are_read_several_at_once_and_kept_in_page_order) {
    // The fake answers the pages held together highest first, so they come back out of order.
    Servers servers({.hold_pages_until_in_flight = core::PAGES_AT_ONCE});
    const std::vector<std::string> expected = add_big_organisation(servers.github, 1450);
    servers.start();

    // One job, so that the migrations arrive in list order.
    const testsupport::RunResult result = servers.run({"-j", "1", "--account", "big"});

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_THAT(servers.mirrored(), ElementsAreArray(expected));
    const std::vector<std::string> targets = servers.github_targets();
    // Guards both targets[1] and the iterator begin() + 2 below, which would be out of range on a
    // shorter list.
    ASSERT_GE(targets.size(), 2U) << result.out;
    EXPECT_EQ(targets[1], "/orgs/big/repos?type=all&per_page=100");
    // Parallel requests arrive in no fixed order, but the set is exact: a page that is missed, or
    // asked for twice, fails here.
    EXPECT_THAT(std::vector(targets.begin() + 2, targets.end()),
                UnorderedElementsAreArray(later_pages(15)));
    // A request counts itself among those in flight, so reading one page at a time would give 1.
    // Comparing the maximum for equality checks both sides: a smaller value means too little
    // overlap, a larger one that the limit was exceeded.
    std::size_t most_in_flight = 0;
    for (const RecordedRequest& request : servers.github.requests()) {
        most_in_flight = std::max(most_in_flight, request.in_flight_at_arrival);
    }
    EXPECT_EQ(most_in_flight, core::PAGES_AT_ONCE);
    EXPECT_THAT(result.out,
                HasSubstr("Listed the repositories of 'big' on GitHub: 1450 found, 1450 kept"));
}

// After the limit the program has to wait once, read the limited pages again and give up reading
// in parallel, yet still end with the full list in page order.
TEST(Discovery, after_a_rate_limit_on_pages_read_at_once_the_rest_is_read_one_page_at_a_time) {
    // The same limit is answered once as 403 and once as 429, and both must lead to the same
    // behaviour. Each status gets its own servers, so no recorded request carries over.
    for (const int status : {403, 429}) {
        SCOPED_TRACE(status);
        Servers servers({.hold_pages_until_in_flight = core::PAGES_AT_ONCE});
        const std::vector<std::string> expected = add_big_organisation(servers.github, 1450);
        servers.start();
        // Every page in flight meets the secondary limit, once.
        for (std::size_t page = 2; page < 2 + core::PAGES_AT_ONCE; ++page) {
            // Set after start() but before the program runs, so the faults are in place for its
            // first request. A retry_after of 0 keeps the wait short.
            servers.github.fail_page(
                static_cast<int>(page),
                {.kind = GitHubFault::Kind::SecondaryLimit, .status = status, .retry_after = 0});
        }

        const testsupport::RunResult result = servers.run({"-j", "1", "--account", "big"});

        EXPECT_EQ(result.exit_code, 0) << result.describe();
        EXPECT_THAT(servers.mirrored(), ElementsAreArray(expected));
        // Waited out once, for all the pages that met it at the same time.
        const std::string waiting = "ferolan: GitHub's rate limit is reached; waiting until ";
        EXPECT_THAT(result.err, HasSubstr(waiting));
        // The first and the last occurrence being at the same place means that there is just one.
        // Were the text absent, both searches would return npos and compare equal, so the check
        // above this one is needed as well.
        EXPECT_EQ(result.err.find(waiting), result.err.rfind(waiting)) << result.err;
        const std::vector<RecordedRequest> requests = servers.github.requests();
        // Splits the requests in two: for the limited ones only the index of the last is kept,
        // while the later pages that were answered normally are collected in read.
        std::size_t last_limited = 0;
        std::vector<std::string> read;
        for (const RecordedRequest& request : requests) {
            if (request.status == status) {
                last_limited = request.index;
            } else if (request.target.find("&page=") != std::string::npos) {
                read.push_back(request.target);
            }
        }
        // Indexes count from 0: the lookup is 0, page 1 is 1, and the limited batch takes 2 to 1 +
        // PAGES_AT_ONCE. A higher value would mean that another request went out before the last
        // limited one.
        EXPECT_EQ(last_limited, 1 + core::PAGES_AT_ONCE);
        // The limited attempts are not in read, so this shows that each page from 2 to 15 was read
        // successfully once, including those that had to be asked for again.
        EXPECT_THAT(read, UnorderedElementsAreArray(later_pages(15)));
        // Everything after the last limited request must arrive alone. A request counts itself,
        // hence 1 and not 0.
        for (std::size_t i = last_limited + 1; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].in_flight_at_arrival, 1U) << requests[i].target;
        }
    }
}

// When several pages fail together, the error reported must not depend on which reply came back
// first.
TEST(Discovery, of_pages_read_at_once_that_fail_the_first_in_page_order_stops_the_run) {
    // Every page in flight fails, the later ones answered first: the run is stopped by page
    // 2's, as when the pages were read one by one, and no page after them is asked for.
    Servers servers({.hold_pages_until_in_flight = core::PAGES_AT_ONCE});
    // The returned addresses are not needed, since nothing may be mirrored in this run.
    add_big_organisation(servers.github, 1450);
    servers.start();
    // Page 2 gets a different fault from the rest, so the error text tells which page's failure
    // was reported: 404 for page 2, 401 for any other.
    servers.github.fail_page(2, {.kind = GitHubFault::Kind::NotFound});
    for (std::size_t page = 3; page < 2 + core::PAGES_AT_ONCE; ++page) {
        servers.github.fail_page(static_cast<int>(page),
                                 {.kind = GitHubFault::Kind::BadCredentials});
    }

    const testsupport::RunResult result = servers.run({"-j", "1", "--account", "big"});

    EXPECT_EQ(result.exit_code, 1) << result.describe();
    // All of stderr is compared, so an additional message from one of the other failed pages would
    // fail the test too.
    EXPECT_EQ(result.err, "ferolan: error: cannot list the repositories of 'big' on GitHub: no "
                          "such account (404 Not Found); nothing was sent to Gitea\n");
    EXPECT_EQ(servers.gitea.request_count(), 0U);
    const std::vector<std::string> targets = servers.github_targets();
    ASSERT_GE(targets.size(), 2U);
    // Only the first batch, each page once: the failures are neither retried nor followed by the
    // remaining pages up to 15.
    EXPECT_THAT(std::vector(targets.begin() + 2, targets.end()),
                UnorderedElementsAreArray(later_pages(1 + core::PAGES_AT_ONCE)));
}

// Without a last page number the program cannot tell which pages to ask for in advance, so each
// address has to come from the page before it and the reading is sequential.
TEST(Discovery, a_listing_that_does_not_name_its_last_page_is_read_by_following_next) {
    Servers servers({.last_links = false});
    // 950 repositories make 10 pages, the last with 50.
    const std::vector<std::string> expected = add_big_organisation(servers.github, 950);
    servers.start();

    const testsupport::RunResult result = servers.run({"-j", "1", "--account", "big"});

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_THAT(servers.mirrored(), ElementsAreArray(expected));
    // One lookup, page 1 and pages 2 to 10 make 11 requests. The order is compared here, unlike in
    // the parallel tests, because each request depends on the reply before it.
    std::vector<std::string> pages = {"/users/big", "/orgs/big/repos?type=all&per_page=100"};
    for (const std::string& page : later_pages(10)) {
        pages.push_back(page);
    }
    EXPECT_THAT(servers.github_targets(), ElementsAreArray(pages));
    // Two requests open together would mean that a page was guessed instead of taken from the next
    // link.
    for (const RecordedRequest& request : servers.github.requests()) {
        EXPECT_EQ(request.in_flight_at_arrival, 1U) << request.target;
    }
}

TEST(Discovery, on_a_terminal_the_pages_read_and_the_repositories_found_are_shown) {
    Servers servers;
    servers.github.add_organisation("big");
    for (int i = 0; i < 250; ++i) {
        servers.github.add_repository("big", fmt::format("r{:03}", i));
    }
    servers.start();

    // script(1) gives the program a terminal and copies what it shows to standard output.
    std::string command =
        fmt::format("'{}' -t {} -l {} --api {} --dry-run --account big", testsupport::ferolan(),
                    testsupport::TOKEN, servers.gitea.base_url(), servers.github.base_url());
    // With -e script returns the program's own exit code, which the check below relies on; -q
    // leaves out script's start and end messages, and /dev/null takes the typescript file it would
    // otherwise write.
    const testsupport::RunResult result = testsupport::run_process(
        {"script", "-q", "-e", "-c", command, "/dev/null"}, testsupport::run_options());

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    // The leading carriage return shows that the line is redrawn in place. The two checks also
    // cover the singular "1 page" and the plural "3 pages".
    EXPECT_THAT(result.out, HasSubstr("\rDiscovering repositories on GitHub: 1 page, 100 found"));
    EXPECT_THAT(result.out, HasSubstr("\rDiscovering repositories on GitHub: 3 pages, 250 found"));
}

TEST(Discovery, private_sources_become_private_mirrors_and_only_they_carry_the_github_token) {
    // The clone addresses must be on the API's host here; on github.com the private repositories
    // would be left out instead of mirrored with the token.
    Servers servers({.web_url = API_HOST_WEB});
    servers.add_token_user_in("team");
    servers.github.add_repository("me", "open");
    servers.github.add_repository("me", "secret", {.is_private = true});
    servers.github.add_repository("team", "inner", {.is_private = true});
    servers.github.add_repository("team", "shared");
    servers.start();

    // The token belongs to "me" but the account is written "ME", so the choice of the
    // authenticated listing checked below also shows that the two are compared without regard to
    // case.
    const testsupport::RunResult result =
        servers.run({"-T", GITHUB_TOKEN, "-u", GIVEN, "--account", "ME", "team"});

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    // The token goes with every API request, also with those that concern public repositories
    // only; the distinction between private and public applies to the migration bodies.
    for (const RecordedRequest& request : servers.github.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer " + GITHUB_TOKEN) << request.target;
    }
    // The token's own account through the authenticated listing, which shows its private ones.
    EXPECT_THAT(servers.github_targets(),
                ::testing::Contains("/user/repos?visibility=all&affiliation=owner&per_page=100"));
    struct Expected {
        std::string url;
        bool is_private;
        bool token;
    };
    // The given address carries the token although its mirror is public, because -T applies to
    // given addresses. Of the found ones only the private do: me/secret and team/inner.
    const std::vector<Expected> expected = {{GIVEN, false, true},
                                            {api_host_clone_url("me/open"), false, false},
                                            {api_host_clone_url("me/secret"), true, true},
                                            {api_host_clone_url("team/inner"), true, true},
                                            {api_host_clone_url("team/shared"), false, false}};
    const auto bodies = servers.bodies();
    // Together with the contains() check in the loop, equal sizes mean that exactly these
    // addresses were mirrored and no other.
    ASSERT_EQ(bodies.size(), expected.size()) << result.out;
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.url);
        ASSERT_TRUE(bodies.contains(e.url));
        const nlohmann::json& body = bodies.at(e.url);
        EXPECT_EQ(body.at("private"), e.is_private);
        // The default makes a missing auth_token equal to an empty one, so the test accepts either
        // for a mirror without a token.
        EXPECT_EQ(body.value("auth_token", ""), e.token ? GITHUB_TOKEN : "");
    }
    // Covers both output streams, so neither a log line nor an error message may print the token.
    EXPECT_THAT(result.out + result.err, Not(HasSubstr(GITHUB_TOKEN)));
}

TEST(Discovery, a_found_repository_s_description_goes_to_its_mirror_cut_to_gitea_s_length) {
    // 2,047 characters, then a 4-byte one that still fits and a 2-byte one that does not.
    const std::string long_text = std::string(2047, 'x') + "\U0001F600" + "\u00e9" + "tail";
    // A missing value has a different meaning in each field: in listed GitHub gives null as the
    // description, in sent the migration body has no description member at all.
    struct Case {
        const char* name;
        std::optional<std::string> listed;
        // The `description` member of the mirror's body; nothing: absent.
        std::optional<std::string> sent;
    };
    // The limit is 2048 characters, not bytes: the text kept for "long" is 2047 + 1 = 2048
    // characters but 2047 + 4 = 2051 bytes. "exact" sits on the limit and passes uncut. Quotes and
    // the newline in "tool" must arrive unchanged, and an empty description is treated like null.
    const std::vector<Case> cases = {
        {.name = "tool", .listed = "A tool \"for\" people\n", .sent = "A tool \"for\" people\n"},
        {.name = "long", .listed = long_text, .sent = std::string(2047, 'x') + "\U0001F600"},
        {.name = "exact", .listed = std::string(2048, 'y'), .sent = std::string(2048, 'y')},
        {.name = "empty", .listed = "", .sent = std::nullopt},
        {.name = "null", .listed = std::nullopt, .sent = std::nullopt},
    };
    Servers servers;
    servers.github.add_user("octo");
    for (const Case& c : cases) {
        servers.github.add_repository("octo", c.name, {.description = c.listed});
    }
    servers.start();

    const testsupport::RunResult result = servers.run({"-u", GIVEN, "--account", "octo"});

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    const auto bodies = servers.bodies();
    // One body for each case and one for the given address.
    ASSERT_EQ(bodies.size(), cases.size() + 1) << result.describe();
    EXPECT_FALSE(bodies.at(GIVEN).contains("description")) << "a given address has none";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json& body = bodies.at(clone_url(std::string("octo/") + c.name));
        // An absent member becomes nullopt, so a description sent as an empty string would not
        // pass for an absent one. The contains() test also has to come first because body is
        // const, and indexing a const object needs an existing key.
        EXPECT_EQ(body.contains("description")
                      ? std::optional(body["description"].get<std::string>())
                      : std::nullopt,
                  c.sent);
    }
}

TEST(Discovery, a_private_repository_cloned_from_another_host_is_left_out_as_an_entry_not_done) {
    // The API on 127.0.0.1, the clone addresses on github.com: the token is good for neither.
    Servers servers;
    servers.add_token_user_in("team");
    servers.github.add_repository("team", "inner", {.is_private = true});
    servers.github.add_repository("team", "shared");
    servers.start();
    const testsupport::TempDir dir;
    // The report lies in the temporary directory, so dir has to live until the report has been
    // read below.
    const std::filesystem::path report = dir.path() / "report.jsonl";

    const testsupport::RunResult result = servers.run(
        {"-T", GITHUB_TOKEN, "--account", "team", "--check", "--report", report.string()});

    // Never sent, and not done: --check fails the run.
    EXPECT_EQ(result.exit_code, 3) << result.describe();
    // The reason is kept in one string because the summary, the report and the log must all give
    // it in the same words.
    const std::string why = "it is private on GitHub, and its clone address is not on 127.0.0.1, "
                            "the only host the GitHub token goes to";
    // The entry left out counts towards the total: 1 created and 1 left out make 2 entries. All of
    // stderr is compared, so no other message may appear.
    EXPECT_EQ(result.err, "Summary: 2 entries: 1 created, 0 already existed, 0 refused, "
                          "0 server error, 0 unreachable, 0 unknown outcome, 1 left out, "
                          "0 not started\n"
                          "Not created:\n"
                          "  left out " +
                              clone_url("team/inner") + ": " + why + "\n");
    const std::map<std::string, nlohmann::json> lines = testsupport::report_by_url(report);
    ASSERT_EQ(lines.size(), 2U);
    const nlohmann::json& left_out = lines.at(clone_url("team/inner"));
    EXPECT_EQ(left_out.value("outcome", ""), "left_out") << left_out;
    EXPECT_EQ(left_out.value("message", ""), why) << left_out;
    EXPECT_EQ(left_out.value("origin", ""), "found_private") << left_out;
    // No request was made for this entry, so there is no HTTP status to report and the member is
    // null, not 0 or absent.
    EXPECT_TRUE(left_out.at("status").is_null()) << left_out;
    EXPECT_EQ(lines.at(clone_url("team/shared")).value("outcome", ""), "created");
    EXPECT_THAT(servers.mirrored(), ElementsAreArray({clone_url("team/shared")}));
    // The public repository is mirrored without the token even though -T was given.
    EXPECT_EQ(servers.bodies().at(clone_url("team/shared")).value("auth_token", ""), "");
    // The repository left out is counted as found but not as kept.
    EXPECT_THAT(result.out, HasSubstr("Listed the repositories of 'team' on GitHub: 2 found, "
                                      "1 kept"));
    const std::vector<testsupport::LogRecord> records = testsupport::outcome_records(result);
    // Its one record, the discovery's.
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [&](const testsupport::LogRecord& record) {
                                return record.message.find(clone_url("team/inner")) !=
                                       std::string::npos;
                            }),
              1);
    EXPECT_THAT(records, ::testing::Contains(testsupport::LogRecord{
                             "ERROR", "Left out " + clone_url("team/inner") + ": " + why}));
}

// Of u's six, lib-a and App are kept. lib-b is a fork, lib-c is archived, LIB-old matches lib-*
// without regard to case but falls to *-old, and docs matches no include. Of fan's three stars,
// App and lib-x are kept and tool is not.
TEST(Discovery, filters_leave_out_forks_archived_and_names_by_glob_across_accounts_and_stars) {
    Servers servers;
    servers.github.add_user("u");
    servers.github.add_user("fan");
    // This account is not listed itself; its repositories can be found only through fan's stars.
    servers.github.add_user("other");
    servers.github.add_repository("u", "lib-a");
    servers.github.add_repository("u", "lib-b", {.fork = true});
    servers.github.add_repository("u", "lib-c", {.archived = true});
    servers.github.add_repository("u", "LIB-old");
    servers.github.add_repository("u", "App");
    servers.github.add_repository("u", "docs");
    servers.github.add_repository("other", "lib-x");
    servers.github.add_repository("other", "tool");
    servers.github.star("fan", "u/App");
    servers.github.star("fan", "other/lib-x");
    servers.github.star("fan", "other/tool");
    servers.start();

    // The two includes are alternatives, one match being enough, while an exclude wins over them.
    // "app" matching App shows that these names are compared without regard to case.
    const testsupport::RunResult result = servers.run(
        {"-j", "1", "--account", "u", "--starred", "fan", "--skip-forks", "--skip-archived",
         "--include", "lib-*", "--include", "app", "--exclude", "*-old"});

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    // App is both owned and starred: mirrored once, at its first place.
    EXPECT_THAT(servers.mirrored(), ElementsAreArray({clone_url("u/lib-a"), clone_url("u/App"),
                                                      clone_url("other/lib-x")}));
    EXPECT_THAT(result.out, HasSubstr("Listed the repositories of 'u' on GitHub: 6 found, 2 kept"));
    EXPECT_THAT(result.out, HasSubstr("Listed the repositories starred by 'fan' on GitHub: "
                                      "3 found, 2 kept"));
    // These totals add up the listings before duplicates are removed: 6 + 3 found and 2 + 2 kept.
    // App is in both, so 4 kept lead to only 3 mirrors.
    EXPECT_THAT(testsupport::parse_log(result.out).records,
                ::testing::Contains(testsupport::LogRecord{
                    "INFO", "Found 9 repositories on GitHub, 4 kept by the filters"}));
}

TEST(Discovery, a_token_goes_to_the_api_and_never_to_a_redirect_s_host) {
    Servers servers;
    // A second fake on another loopback address plays the foreign host. It records its requests
    // like the first, so the count of 0 below shows that the redirect was not followed.
    FakeGitHub elsewhere({.bind_address = "127.0.0.2"});
    elsewhere.start();
    servers.github.add_user("me");
    servers.github.add_user("octo");
    // The token's user is not the account listed, so the listing is read from /users/octo/repos,
    // where the second fault is set, and not from /user/repos.
    servers.github.set_token(GITHUB_TOKEN, "me");
    servers.github.add_repository("octo", "r");
    servers.start();
    // A renamed account: the API's own host answers again and is asked with the token.
    servers.github.fail_path("/users/octo", {.kind = GitHubFault::Kind::Redirect}, 1);
    // The listing points at another host: not followed, with or without the token.
    servers.github.fail_path("/users/octo/repos", {.kind = GitHubFault::Kind::Redirect,
                                                   .status = 307,
                                                   .redirect_base = elsewhere.base_url()});

    const testsupport::RunResult result = servers.run({"-T", GITHUB_TOKEN, "--account", "octo"});

    EXPECT_EQ(result.exit_code, 1) << result.describe();
    EXPECT_EQ(elsewhere.request_count(), 0U);
    EXPECT_EQ(servers.gitea.request_count(), 0U);
    const std::vector<RecordedRequest> requests = servers.github.requests();
    // The redirected lookup, its repetition on the same host and the listing that points
    // elsewhere. The first fault applies once, so the second request for /users/octo is answered
    // normally.
    ASSERT_GE(requests.size(), 3U);
    EXPECT_EQ(requests[0].target, "/users/octo");
    EXPECT_EQ(requests[1].target, "/users/octo");
    for (const RecordedRequest& request : requests) {
        EXPECT_EQ(request.header("Authorization"), "Bearer " + GITHUB_TOKEN) << request.target;
    }
    // The message names the address that the API pointed to, so the user can see which host was
    // not followed.
    EXPECT_THAT(result.err,
                HasSubstr(fmt::format("ferolan: error: cannot list the repositories of 'octo' on "
                                      "GitHub: the API pointed to {}/users/octo/repos",
                                      elsewhere.base_url())));
    EXPECT_THAT(result.err, HasSubstr("; nothing was sent to Gitea\n"));
}

TEST(Discovery, a_rate_limit_that_lifts_soon_is_waited_out_and_a_far_one_stops_the_run) {
    // Gives the moment that many seconds from now as whole seconds since the epoch, the form
    // reset_epoch takes. The values are fixed when the table below is built, so the 2 s case
    // stands first: after a slower case its reset would already have passed.
    const auto in_seconds = [](int seconds) {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   (std::chrono::system_clock::now() + std::chrono::seconds(seconds))
                       .time_since_epoch())
            .count();
    };
    struct Case {
        const char* name;
        GitHubFault fault;
        // True when the run must wait and then succeed, false when it must stop with an error;
        // until is read only in the second case.
        bool waits;
        // How the stop names the limit's end.
        const char* until = "";
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"primary limit, reset in 2 s", {.kind = GitHubFault::Kind::RateLimited, .reset_epoch = in_seconds(2)}, true},
        {"secondary limit, retry after 1 s", {.kind = GitHubFault::Kind::SecondaryLimit, .retry_after = 1}, true},
        {"primary limit, reset in an hour", {.kind = GitHubFault::Kind::RateLimited, .status = 429, .reset_epoch = in_seconds(3600)}, false, "until "},
        {"primary limit, reset past the clock's end", {.kind = GitHubFault::Kind::RateLimited, .reset_epoch = std::numeric_limits<std::int64_t>::max()}, false, "for a day or more, "},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New servers for each case, so neither a fault nor a request count carries over to the
        // next.
        Servers servers;
        servers.github.add_user("octo");
        servers.github.add_repository("octo", "r");
        servers.start();
        // The fault is on the listing, not on the lookup, and applies once, so a run that waits
        // gets the normal reply on its second attempt.
        servers.github.fail_path("/users/octo/repos", c.fault, 1);

        const testsupport::RunResult result = servers.run({"--account", "octo"});

        // Resets 1 or 2 seconds away are inside the 15 minutes the program is willing to wait; an
        // hour is beyond it. The largest 64-bit value must also end in the ordinary stop,
        // described as "a day or more" instead of by a time that the clock cannot represent.
        if (c.waits) {
            EXPECT_EQ(result.exit_code, 0) << result.describe();
            EXPECT_THAT(result.err, HasSubstr("ferolan: GitHub's rate limit is reached; waiting "
                                              "until "));
            EXPECT_THAT(servers.mirrored(), ElementsAreArray({clone_url("octo/r")}));
        } else {
            EXPECT_EQ(result.exit_code, 1) << result.describe();
            EXPECT_THAT(result.err,
                        HasSubstr(std::string("ferolan: error: cannot list the repositories of "
                                              "'octo' on GitHub: the rate limit is reached ") +
                                  c.until));
            EXPECT_THAT(result.err, HasSubstr("ferolan waits 15 minutes at most"));
            // The limit is met during discovery, before anything is sent, so even the ordinary
            // queries to Gitea must be missing.
            EXPECT_EQ(servers.gitea.request_count(), 0U);
        }
    }
}

TEST(Discovery, an_unknown_account_a_refused_token_or_a_broken_listing_stops_before_gitea) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // A listing path that answers `fault` every time, if any.
        std::string fault_path;
        // Ignored when fault_path is empty; those cases fail through their arguments alone.
        GitHubFault fault;
        // Only the middle of the error line: the check below adds the program's prefix and the
        // closing remark about Gitea.
        std::string message;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"unknown account", {"--account", "ghost"}, "", {}, "cannot list the repositories of 'ghost' on GitHub: no such account (404 Not Found)"},
        {"unknown stargazer", {"--starred", "ghost"}, "", {}, "cannot list the repositories starred by 'ghost' on GitHub: no such user (404 Not Found)"},
        {"refused token", {"-T", "wrong-token", "--account", "octo"}, "", {}, "cannot list the repositories of 'octo' on GitHub: GitHub refused the token (401 Bad credentials)"},
        {"garbage page", {"--account", "octo"}, "/users/octo/repos", {.kind = GitHubFault::Kind::Garbage}, "cannot list the repositories of 'octo' on GitHub: page 1: the reply is not JSON"},
        {"a page whose next page is itself", {"--account", "octo"}, "/users/octo/repos", {.kind = GitHubFault::Kind::LinkToItself}, "cannot list the repositories of 'octo' on GitHub: page 1 links back to page 1: the listing never ends"},
        {"empty pages that link on", {"--starred", "octo"}, "/users/octo/starred", {.kind = GitHubFault::Kind::EmptyLinkingOn}, "cannot list the repositories starred by 'octo' on GitHub: pages 1 to 3 are empty and link on: the listing never ends"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Servers servers;
        // "octo" exists in every case, so the cases naming it fail for their token or their fault,
        // and "ghost" is the unknown one.
        servers.github.add_user("octo");
        servers.github.add_repository("octo", "r");
        servers.start();
        // The fault is set without a count and so applies to every request for the path, which is
        // what makes the self-linking and the empty listings endless.
        if (!c.fault_path.empty()) {
            servers.github.fail_path(c.fault_path, c.fault);
        }

        const testsupport::RunResult result = servers.run(c.arguments);

        EXPECT_EQ(result.exit_code, 1) << result.describe();
        EXPECT_EQ(result.err, "ferolan: error: " + c.message + "; nothing was sent to Gitea\n");
        // Discovery comes before any contact with Gitea, so a failed listing leaves no request
        // there, not even a read. The bound below it leaves room for the three empty pages and one
        // lookup.
        EXPECT_EQ(servers.gitea.request_count(), 0U);
        // A listing that never ends is given up at once, not after thousands of requests.
        EXPECT_LE(servers.github.request_count(), 4U);
    }
}

TEST(Discovery, an_api_whose_certificate_cannot_be_verified_gets_no_request) {
    const testsupport::TempDir dir;
    // The certificate and key files lie in dir, which is declared before the servers and therefore
    // outlives them.
    const testsupport::TestPki pki = testsupport::make_test_pki(dir.path());
    // The certificate is signed by itself, so no authority vouches for it and the program must
    // refuse the connection although the server answers.
    Servers servers({.tls = true,
                     .cert_file = pki.self_signed_cert.string(),
                     .key_file = pki.self_signed_key.string()});
    servers.github.add_user("octo");
    servers.start();

    const testsupport::RunResult result = servers.run({"-T", GITHUB_TOKEN, "--account", "octo"});

    EXPECT_EQ(result.exit_code, 1) << result.describe();
    // Compared as a whole, including the TLS library's wording of the reason, so a change in that
    // wording shows up here.
    EXPECT_EQ(result.err,
              fmt::format("ferolan: error: cannot list the repositories of 'octo' on GitHub: "
                          "{}/users/octo failed: SSL certificate problem: self-signed certificate; "
                          "nothing was sent to Gitea\n",
                          servers.github.base_url()));
    // Verification fails during the handshake, before any HTTP is sent, so the fake sees no
    // request and the token in the Authorization header never leaves the program.
    EXPECT_EQ(servers.github.request_count(), 0U);
    EXPECT_EQ(servers.gitea.request_count(), 0U);
}

// The dry run has to go through the same discovery and naming as a real one, so that the private
// flag, the collision and the refused name are known before anything is created.
TEST(Discovery, a_dry_run_discovers_and_shows_collisions_and_refused_names_and_sends_nothing) {
    // With the clone addresses on the API's host the private repository stays in the plan; on
    // github.com it would be left out and its line below would be missing.
    Servers servers({.web_url = API_HOST_WEB});
    servers.add_token_user_in("org");
    // Differs from the given address's name only in case, which is enough for a collision. The
    // given address comes first in the list, so it is the one that can be created.
    servers.github.add_repository("org", "Given");
    servers.github.add_repository("org", "feed.rss");
    servers.github.add_repository("org", "hidden", {.is_private = true});
    servers.start();

    // The two uses of "org" are separate: -g names the owner on Gitea, seen as "org/given" in the
    // plan, and --account the GitHub account to list.
    const testsupport::RunResult result = servers.run(
        {"--dry-run", "-T", GITHUB_TOKEN, "-g", "org", "-u", GIVEN, "--account", "org"});

    // The collision and the refused name are warnings here, so the exit code stays 0.
    EXPECT_EQ(result.exit_code, 0) << result.describe();
    // Gitea is only asked what it holds.
    EXPECT_EQ(testsupport::requests_other_than_get(servers.gitea.requests()),
              std::vector<std::string>{});
    EXPECT_THAT(result.out, HasSubstr(GIVEN + " -> org/given, public, every "));
    EXPECT_THAT(result.out,
                HasSubstr(api_host_clone_url("org/hidden") + " -> org/hidden, private, every "));
    // The warning names the addresses in list order, the one that can be created first, and spells
    // the name as the later repository does.
    EXPECT_THAT(result.err,
                HasSubstr(fmt::format("ferolan: warning: {} and {} give the same name 'Given': "
                                      "only the first can be created",
                                      GIVEN, api_host_clone_url("org/Given"))));
    EXPECT_THAT(result.err, HasSubstr(fmt::format("ferolan: warning: Gitea will refuse the name "
                                                  "'feed.rss' of {}",
                                                  api_host_clone_url("org/feed.rss"))));
}

} // namespace

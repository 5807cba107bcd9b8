// SPDX-License-Identifier: MIT
#include "core/gitea/migration_request.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The URL, the name and the description share one block however the name is derived and
// whether the description is kept whole, cut or left out.
TEST(PlanMigration, keeps_the_url_name_and_description_apart_in_one_block) {
    struct Case {
        std::string url;
        std::string description;
        // "myhub.io" is "my.github.io" with ".git" cut from its middle, so it appears nowhere in
        // the URL and needs characters of its own, whereas "a" is a plain piece of "a.git".
        std::string repo_name;
        // Text that is not valid UTF-8 comes back empty, and text over the limit comes back as its
        // first MAX_DESCRIPTION_CHARACTERS characters.
        std::string shown_description;
    };
    // Five characters over the limit, in a one-byte letter, so that substr(), which counts bytes,
    // cuts at the same place as a limit in characters.
    const std::string long_description(core::MAX_DESCRIPTION_CHARACTERS + 5, 'd');
    const std::vector<Case> cases = {
        {"https://h/o/a.git", "", "a", ""},
        {"https://h/o/a.git", "words", "a", "words"},
        {"https://h/o/my.github.io", "", "myhub.io", ""},
        {"https://h/o/my.github.io", "words", "myhub.io", "words"},
        {"https://h/o/my.github.io", "bad \xff", "myhub.io", ""},
        {"https://h/o/a", long_description, "a",
         long_description.substr(0, core::MAX_DESCRIPTION_CHARACTERS)},
        {"https://h/o/a", "bad \xff", "a", ""},
    };
    const auto terms = std::make_shared<const core::MigrationTerms>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " " + c.description.substr(0, 10));
        const core::MigrationRequest request = core::plan_migration(
            core::TextPair(c.url, c.description), terms, true, false, std::chrono::hours(1));
        // The copy must give the same texts as the request it was made from, so both go through
        // the same checks.
        const core::MigrationRequest copy = request;
        for (const core::MigrationRequest* planned : {&request, &copy}) {
            EXPECT_EQ(planned->clone_url(), c.url);
            EXPECT_EQ(planned->repo_name(), c.repo_name);
            EXPECT_EQ(planned->description(), c.shown_description);
            EXPECT_TRUE(planned->private_mirror);
            EXPECT_EQ(planned->mirror_interval, std::chrono::hours(1));
        }
    }
}

} // namespace

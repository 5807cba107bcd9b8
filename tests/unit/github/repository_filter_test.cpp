// SPDX-License-Identifier: MIT
#include "core/github/repository_filter.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(RepositoryFilter, keeps_what_the_flags_and_globs_let_through) {
    struct Case {
        std::string name;
        bool fork = false;
        bool archived = false;
        // The filter's fields.
        bool skip_forks = false;
        bool skip_archived = false;
        std::vector<std::string> include = {};
        std::vector<std::string> exclude = {};
        bool kept;
    };
    const std::vector<Case> cases = {
        {.name = "any", .fork = true, .archived = true, .kept = true},
        {.name = "f", .fork = true, .skip_forks = true, .kept = false},
        {.name = "f", .archived = true, .skip_forks = true, .kept = true},
        {.name = "a", .archived = true, .skip_archived = true, .kept = false},
        {.name = "lib-a", .include = {"lib-*"}, .kept = true},
        {.name = "LIB-A", .include = {"lib-*"}, .kept = true},
        {.name = "app", .include = {"lib-*"}, .kept = false},
        {.name = "app", .include = {"lib-*", "app"}, .kept = true},
        {.name = "app2", .include = {"app"}, .kept = false},
        {.name = "amp", .include = {"a?p"}, .kept = true},
        {.name = "cat", .include = {"[ab]*"}, .kept = false},
        {.name = "site-old", .exclude = {"*-old"}, .kept = false},
        {.name = "site", .exclude = {"*-old"}, .kept = true},
        {.name = "site-old", .include = {"site*"}, .exclude = {"*-old"}, .kept = false},
        {.name = ".github", .include = {".*"}, .kept = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const core::RepositoryFilter filter{c.skip_forks, c.skip_archived, c.include, c.exclude};
        const core::DiscoveredRepository repository{c.name, "",     "https://h/o/r",
                                                    false,  c.fork, c.archived};
        EXPECT_EQ(core::keeps(filter, repository), c.kept);
    }
}

} // namespace

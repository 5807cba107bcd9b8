// SPDX-License-Identifier: MIT
#include "core/github/repository_filter.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A default filter keeps even an archived fork. With no globs to include, every name passes;
// otherwise one match is enough. A glob must cover the whole name, so "app" does not keep "app2",
// and case is ignored, so "lib-*" keeps "LIB-A". Exclusion wins: "site-old" matches both "site*"
// and "*-old" and is dropped.
TEST(RepositoryFilter, keeps_what_the_flags_and_globs_let_through) {
    const auto repository = [](std::string name, bool fork = false, bool archived = false) {
        // Filled by position: fork and archived are neighbouring bools, so swapping them in the
        // struct would still compile but turn the flag rows around.
        return core::DiscoveredRepository{std::move(name), "",   "https://h/o/r",
                                          false,           fork, archived};
    };
    struct Case {
        core::RepositoryFilter filter;
        core::DiscoveredRepository repository;
        bool kept;
    };
    // In each filter the first flag drops forks, the second archived repositories; then come the
    // globs to include and those to exclude.
    const std::vector<Case> cases = {
        {{}, repository("any", true, true), true},
        {{true, false, {}, {}}, repository("f", true), false},
        {{true, false, {}, {}}, repository("f", false, true), true},
        {{false, true, {}, {}}, repository("a", false, true), false},
        {{false, false, {"lib-*"}, {}}, repository("lib-a"), true},
        {{false, false, {"lib-*"}, {}}, repository("LIB-A"), true},
        {{false, false, {"lib-*"}, {}}, repository("app"), false},
        {{false, false, {"lib-*", "app"}, {}}, repository("app"), true},
        {{false, false, {"app"}, {}}, repository("app2"), false},
        {{false, false, {"a?p"}, {}}, repository("amp"), true},
        {{false, false, {"[ab]*"}, {}}, repository("cat"), false},
        {{false, false, {}, {"*-old"}}, repository("site-old"), false},
        {{false, false, {}, {"*-old"}}, repository("site"), true},
        {{false, false, {"site*"}, {"*-old"}}, repository("site-old"), false},
        {{false, false, {".*"}, {}}, repository(".github"), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::keeps(c.filter, c.repository), c.kept) << c.repository.name;
    }
}

} // namespace

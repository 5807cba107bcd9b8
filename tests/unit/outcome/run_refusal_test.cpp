// SPDX-License-Identifier: MIT
#include "core/outcome/run_refusal.hpp"

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Builds the closing record of a refused run from a RunRefusal and the number of entries left
// over, and compares the whole sentence. A reason is quoted if there is one, otherwise the status
// stands in for it. Status 0 together with a server address selects the wording for a server that
// cannot be reached.
TEST(RefusalRecord, names_what_was_refused_why_and_how_many_entries_were_not_attempted) {
    struct Case {
        core::RunRefusal refusal;
        // Chooses the grammar too: 1 gives "repository was", while 0 and 2 give "repositories
        // were".
        std::size_t not_attempted;
        std::string record;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"the token", "no", 401}, 1, "Gitea refused the token: no. 1 repository was not attempted."},
        {{"the group", "Given user is not an organization", 403}, 0, "Gitea refused the group: Given user is not an organization. 0 repositories were not attempted."},
        {{"the migration", "", 403}, 2, "Gitea refused the migration (status 403) without giving a reason. 2 repositories were not attempted."},
        {{"the server", "Couldn't connect to server", 0, "https://gitea.example"}, 1, "The Gitea server at https://gitea.example cannot be reached: Couldn't connect to server. 1 repository was not attempted."},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(core::refusal_record(c.refusal, c.not_attempted), c.record);
    }
}

} // namespace

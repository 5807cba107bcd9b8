// SPDX-License-Identifier: MIT
#include "core/app/owner_step.hpp"
#include "core/util/fatal_error.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using enum core::EntryOrigin;
using Strings = std::vector<std::string>;

// Sets -g's value alone. Whether it holds {owner} decides if each account gets its own owner or
// the whole run shares one.
core::Options templated(std::string group) {
    core::Options options;
    options.group = std::move(group);
    return options;
}

// Works in two steps: account_owners names one owner for each account, and run_owners then keeps
// those the run needs. Accounts are told apart by case in the first step, so octo and Octo both
// appear there, and are merged only in the second.
TEST(OwnerStep, makes_one_owner_per_account_and_refuses_one_gitea_would) {
    constexpr core::EntryOrigin given_origin = given;
    core::MirrorList list;
    list.add("https://h/me/given", given);
    list.add_found("https://h/octo/a", discovered_public, "", "octo");
    // The account's path has a slash, which becomes '-' in the owner: acme/tools gives
    // mirror-acme-tools.
    list.add_found("https://h/acme/tools/b", left_out, "", "acme/tools");
    list.add_found("https://h/Octo/c", discovered_private, "", "Octo");
    list.add_found("https://h/hub/d", discovered_public, "", "hub");
    const core::Options options = templated("mirror-{owner}");
    const core::AccountOwners owners = core::account_owners(options, list);
    // In the order in which the accounts first appear in the list. The entry given by hand belongs
    // to no account and adds none.
    EXPECT_EQ(owners, (Strings{"mirror-octo", "mirror-acme-tools", "mirror-Octo", "mirror-hub"}));
    // Each once ignoring case; an account whose entries are all left out gets none.
    EXPECT_EQ(core::run_owners(options, list, owners), (Strings{"mirror-octo", "mirror-hub"}));
    // Without {owner}, -g's owner alone, as before.
    const core::Options plain = templated("org");
    EXPECT_TRUE(core::account_owners(plain, list).empty());
    EXPECT_EQ(core::run_owners(plain, list, {}), (Strings{"org"}));
    // Without -g there is no owner to name, so the result is empty rather than a list holding an
    // empty name.
    EXPECT_TRUE(core::run_owners(core::Options{}, list, {}).empty());
    // A template with entries of -u and -f alone: the token's user, who is not asked for.
    core::MirrorList only_given;
    only_given.add("https://h/me/given", given_origin);
    EXPECT_TRUE(
        core::run_owners(options, only_given, core::account_owners(options, only_given)).empty());

    core::MirrorList refused;
    // The account's name is put in unchanged, and its two hyphens in a row make mirror-a--b
    // invalid.
    refused.add_found("https://h/a--b/x", discovered_public, "", "a--b");
    try {
        static_cast<void>(core::account_owners(options, refused));
        // Without this line the test would pass if nothing were thrown, since the checks are all
        // in the catch block.
        FAIL() << "an owner Gitea refuses was taken";
    } catch (const core::FatalError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "-g makes the owner 'mirror-a--b' of the account 'a--b', a name Gitea refuses: "
                  "an owner's name holds no two of '-', '_' and '.' in a row; nothing was sent");
        EXPECT_EQ(error.status(), 1);
    }
}

TEST(OwnerStep, makes_an_organisation_public_only_when_all_it_holds_is_public) {
    core::MirrorList list;
    list.add_found("https://h/octo/a", discovered_public, "", "octo");
    list.add_found("https://h/octo/b", discovered_public, "", "octo");
    list.add_found("https://h/acme/c", discovered_public, "", "acme");
    list.add_found("https://h/acme/d", discovered_private, "", "acme");
    list.add_found("https://h/hub/e", discovered_public, "", "hub");
    list.add_found("https://h/hub/f", left_out, "", "hub");
    // Given by hand in the order of the accounts in the list, octo, acme, hub, because the plan
    // matches owners to accounts by position.
    const core::AccountOwners owners = {"m-octo", "m-acme", "m-hub"};
    const auto interval = [] { return std::chrono::hours(1); };
    // Plans afresh for each question, because private_run changes the mirrors themselves and the
    // owner's visibility is derived from them.
    const auto visibility_of = [&](bool private_run, std::string_view owner) {
        const core::MigrationPlan plan = core::plan_migrations(
            list, {.owner = "m-{owner}", .source_token = std::nullopt, .token_login = "me"},
            private_run, interval, owners);
        return core::owner_visibility(plan, owner);
    };
    using enum core::OrganisationVisibility;
    // A repository left out is never held, so it does not make its owner private.
    EXPECT_EQ(visibility_of(false, "m-octo"), public_visibility);
    // Names are compared ignoring case, as in run_owners, so another spelling finds the same
    // mirrors.
    EXPECT_EQ(visibility_of(false, "M-OCTO"), public_visibility);
    // One private repository among public ones is enough; a public owner would show that it
    // exists.
    EXPECT_EQ(visibility_of(false, "m-acme"), private_visibility);
    EXPECT_EQ(visibility_of(false, "m-hub"), public_visibility);
    // --private makes every mirror private, and so every owner made for them.
    EXPECT_EQ(visibility_of(true, "m-octo"), private_visibility);
}

// Only a missing owner is given a visibility, as only that one would be created. m-acme is private
// because its one repository was found as private.
TEST(OwnerStep, the_dry_run_tells_each_owner_as_the_check_found_it) {
    core::MirrorList list;
    list.add_found("https://h/octo/a", discovered_public, "", "octo");
    list.add_found("https://h/acme/b", discovered_private, "", "acme");
    const core::MigrationPlan plan = core::plan_migrations(
        list, {.owner = "m-{owner}", .source_token = std::nullopt, .token_login = "me"}, false,
        [] { return std::chrono::hours(1); }, {"m-octo", "m-acme"});
    // Made from no passwords, so nothing is hidden and the expected text can be compared as it
    // stands.
    const core::SecretHider secrets = core::run_secrets_from_passwords({}, {});
    using Verdict = core::DestinationCheck::Verdict;
    struct Case {
        std::string name;
        bool create_owners;
        Verdict verdict;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"missing, created", true, Verdict::ready,
         "Owner m-octo: exists\nOwner m-acme: would be created, private\n"},
        {"missing, not created", false, Verdict::owner_missing,
         "Owner m-octo: exists\nOwner m-acme: missing\n"},
        {"the check could not tell", true, Verdict::skipped,
         "Owner m-octo: not checked\nOwner m-acme: not checked\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::Options options = templated("m-{owner}");
        options.create_owners = c.create_owners;
        core::DestinationFindings found{.verdict = c.verdict,
                                        .token_login = "me",
                                        .said = std::nullopt,
                                        .owners = {"m-octo", "m-acme"},
                                        .missing_owners = {}};
        // A skipped check learnt nothing, so its empty missing_owners must not be read as "all
        // exist". The verdict has to be looked at first, which is why that row expects "not
        // checked" for both.
        if (c.verdict != Verdict::skipped) {
            found.missing_owners = {"m-acme"};
        }
        EXPECT_EQ(core::describe_owners(options, found, plan, secrets), c.shown);
    }
    // A run of one owner that creates none says nothing of owners, as before.
    EXPECT_EQ(core::describe_owners(templated("org"), {}, plan, secrets), "");
}

} // namespace

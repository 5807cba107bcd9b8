// SPDX-License-Identifier: MIT
#include "core/app/dry_run.hpp"
#include "core/run/secret_hider.hpp"

#include <gtest/gtest.h>

namespace {

// The dry run of `entries` planned as the run plans them.
core::DryRun dry_run_of(const core::MirrorList& entries, const std::optional<std::string>& group,
                        bool private_run, const std::function<int()>& draw_interval,
                        const core::SecretHider& secrets) {
    return core::describe_plan(
        core::plan_migrations(entries, {group, std::nullopt}, private_run, draw_interval), secrets);
}

TEST(DryRun, plans_each_entry_and_warns_of_shared_names_refused_names_and_bad_text) {
    int next = 120;
    const std::vector<std::string> urls = {
        "https://h/o/Repo.git", "https://h/p/repo",        "https://h/o/",
        "https://h/o/\xff",     "https://u:pw@h/o/ok\x1b", "https://ghp_tok@h/o/mine"};
    const core::DryRun run = dry_run_of(
        core::gather_mirror_list(urls, std::nullopt), std::nullopt, false, [&] { return next++; },
        core::run_secrets({"ghp_tok"}, urls));
    EXPECT_EQ(run.plan, "https://h/o/Repo.git -> (the token's user)/Repo, public, every 120h\n"
                        "https://h/p/repo -> (the token's user)/repo, public, every 121h\n"
                        "https://h/o/ -> (the token's user)/, public, every 122h\n"
                        "https://u:***@h/o/ok\\x1b -> (the token's user)/ok\\x1b, public, "
                        "every 123h\n"
                        "https://***@h/o/mine -> (the token's user)/mine, public, every 124h\n");
    EXPECT_EQ(run.warnings,
              "ferolan: warning: https://h/o/Repo.git and https://h/p/repo give the same name "
              "'repo': only the first can be created\n"
              "ferolan: warning: Gitea will refuse the name '' of https://h/o/: the name is "
              "empty\n"
              "ferolan: warning: https://h/o/\\xff is not valid UTF-8 and would not be sent\n"
              "ferolan: warning: Gitea will refuse the name 'ok\\x1b' of "
              "https://u:***@h/o/ok\\x1b: only ASCII letters, digits, '-', '_' and '.' are "
              "allowed\n");
    core::MirrorList discovered;
    discovered.add("https://h/o/secret", core::EntryOrigin::discovered_private);
    discovered.add("https://h/o/open", core::EntryOrigin::discovered_public);
    EXPECT_EQ(dry_run_of(discovered, std::string("org"), false, [] { return 300; }, {}).plan,
              "https://h/o/secret -> org/secret, private, every 300h\n"
              "https://h/o/open -> org/open, public, every 300h\n");
    const core::DryRun owned =
        dry_run_of(discovered, std::string("org"), true, [] { return 300; }, {});
    EXPECT_EQ(owned.plan, "https://h/o/secret -> org/secret, private, every 300h\n"
                          "https://h/o/open -> org/open, private, every 300h\n");
    EXPECT_EQ(owned.warnings, "");
}

} // namespace

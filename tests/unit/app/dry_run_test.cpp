// SPDX-License-Identifier: MIT
#include "core/app/dry_run.hpp"
#include "core/report/secret_hider.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

// The dry run of `entries` planned as the run plans them.
core::DryRun dry_run_of(const core::MirrorList& entries, const std::optional<std::string>& group,
                        bool private_run,
                        const std::function<std::chrono::seconds()>& draw_interval,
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
        core::gather_mirror_list(urls, std::nullopt), std::nullopt, false,
        [&] { return std::chrono::hours(next++); }, core::run_secrets({"ghp_tok"}, urls));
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
    EXPECT_EQ(dry_run_of(discovered, std::string("org"), false,
                         [] { return std::chrono::hours(300); }, {})
                  .plan,
              "https://h/o/secret -> org/secret, private, every 300h\n"
              "https://h/o/open -> org/open, public, every 300h\n");
    const core::DryRun owned = dry_run_of(discovered, std::string("org"), true,
                                          [] { return std::chrono::hours(300); }, {});
    EXPECT_EQ(owned.plan, "https://h/o/secret -> org/secret, private, every 300h\n"
                          "https://h/o/open -> org/open, private, every 300h\n");
    EXPECT_EQ(owned.warnings, "");
}

TEST(DryRun, shows_the_interval_in_whole_hours_as_before_and_any_other_in_go_s_short_form) {
    struct Case {
        std::chrono::seconds interval;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {.interval = std::chrono::hours(8), .shown = "every 8h"},
        {.interval = std::chrono::minutes(30), .shown = "every 30m"},
        {.interval = std::chrono::minutes(90), .shown = "every 1h30m"},
        {.interval = std::chrono::seconds(9910), .shown = "every 2h45m10s"},
        {.interval = std::chrono::seconds(3610), .shown = "every 1h10s"},
        {.interval = std::chrono::seconds(0), .shown = "no scheduled sync"},
    };
    core::MirrorList entries;
    entries.add("https://h/o/r", core::EntryOrigin::given);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(
            dry_run_of(entries, std::string("org"), false, [&] { return c.interval; }, {}).plan,
            "https://h/o/r -> org/r, public, " + c.shown + "\n");
    }
}

core::HeldLookup mirror_of(std::string url, std::string interval = "347h0m0s") {
    return {.answer = core::HeldLookup::Answer::held,
            .repository = {.mirror = true,
                           .original_url = std::move(url),
                           .mirror_interval = std::move(interval),
                           .full_name = "org/x"}};
}

TEST(DryRun, follows_each_line_with_what_gitea_holds_under_its_name) {
    using Answer = core::HeldLookup::Answer;
    struct Row {
        std::string url;
        core::HeldLookup lookup;
        std::string found;
    };
    // clang-format off
    const std::vector<Row> rows = {
        {.url = "https://h/o/free", .lookup = {.answer = Answer::not_held}, .found = "would be created"},
        {.url = "https://h/o/mine", .lookup = mirror_of("https://h/o/mine.git"), .found = "already mirrored"},
        {.url = "https://h/o/cloning", .lookup = mirror_of("https://h/o/cloning", ""), .found = "being migrated"},
        {.url = "https://h/o/theirs", .lookup = mirror_of("https://x:pw@e/a/theirs"), .found = "name taken by the mirror of https://x:***@e/a/theirs"},
        {.url = "https://h/o/plain", .lookup = {.answer = Answer::held, .repository = {.mirror = false}}, .found = "name taken by a repository that is not a mirror"},
        {.url = "https://h/o/unsure", .lookup = {.answer = Answer::cannot_tell}, .found = "not checked"},
        // The first of a free name would create it, so the later ones find its mirror.
        {.url = "https://h/p/FREE", .lookup = {.answer = Answer::not_held}, .found = "name taken by the mirror of https://h/o/free"},
        {.url = "https://H/o/free.git", .lookup = {.answer = Answer::not_held}, .found = "already mirrored"},
        // A held name is judged by each entry's own lookup.
        {.url = "https://h/p/Mine", .lookup = mirror_of("https://h/o/mine.git"), .found = "name taken by the mirror of https://h/o/mine.git"},
        {.url = "https://h/o/", .lookup = {}, .found = "would be refused"},
    };
    // clang-format on
    std::vector<std::string> urls;
    std::vector<core::HeldLookup> lookups;
    std::string expected;
    for (const Row& row : rows) {
        urls.push_back(row.url);
        lookups.push_back(row.lookup);
    }
    const core::MigrationPlan plan = core::plan_migrations(
        core::gather_mirror_list(urls, std::nullopt), {std::string("org"), std::nullopt}, false,
        [] { return std::chrono::hours(200); });
    const core::DryRun plain = core::describe_plan(plan, {});

    const core::DryRun checked = core::describe_plan(plan, {}, lookups);

    const std::vector<std::string> lines = [&] {
        std::vector<std::string> split;
        std::string_view text = checked.plan;
        for (auto end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
            split.emplace_back(text.substr(0, end));
            text.remove_prefix(end + 1);
        }
        return split;
    }();
    ASSERT_EQ(lines.size(), rows.size()) << checked.plan;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].url);
        EXPECT_EQ(lines[i], fmt::format("{} -> org/{}, public, every 200h: {}", rows[i].url,
                                        plan.requests[i].repo_name(), rows[i].found));
    }
    // What is said of the plan itself does not change.
    EXPECT_EQ(checked.warnings, plain.warnings);
    EXPECT_NE(plain.warnings, "");
}

TEST(DryRun, a_destination_not_checked_leaves_the_plan_as_it_is_and_says_why_once) {
    const std::vector<std::string> urls = {"https://h/o/a", "https://h/o/b"};
    const core::MigrationPlan plan = core::plan_migrations(
        core::gather_mirror_list(urls, std::nullopt), {std::string("org"), std::nullopt}, false,
        [] { return std::chrono::hours(200); });

    const core::DryRun run = core::describe_plan(
        plan, core::run_secrets({"tok"}, urls),
        core::Destination(core::Error{"the server cannot be reached: tok\x1b"}));

    EXPECT_EQ(run.plan, "https://h/o/a -> org/a, public, every 200h\n"
                        "https://h/o/b -> org/b, public, every 200h\n");
    EXPECT_EQ(run.warnings, "ferolan: warning: the destination was not checked: the server cannot "
                            "be reached: ***\\x1b\n");
}

} // namespace

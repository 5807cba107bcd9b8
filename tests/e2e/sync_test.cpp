// SPDX-License-Identifier: MIT
// --sync: every entry that ends already mirrored has its mirror synced, and with
// --mirror-interval its interval set first where Gitea holds another; as the server receives
// those requests, and as the log, the report and the dry run tell them.

#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/report_lines.hpp"
#include "tests/support/request_recorder.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using testsupport::FakeGitea;
using testsupport::LogRecord;
using testsupport::report_by_url;
using testsupport::TempDir;
using testsupport::UpkeepAnswer;
using Strings = std::vector<std::string>;

const std::string E = "https://example.com/owner/";
// A bare file name: the run gets it as it stands, while the tests read dir.path() / REPORT. The
// two meet because the run's options are made from dir.path().
const std::string REPORT = "report.jsonl";

// The paths of `requests`, in arrival order.
Strings paths_of(const std::vector<testsupport::RecordedRequest>& requests) {
    // Nothing is sorted or merged, so comparing the result with a list checks order and number as
    // well: a path requested twice appears twice.
    Strings paths;
    for (const testsupport::RecordedRequest& request : requests) {
        paths.push_back(request.path);
    }
    return paths;
}

// Holds org/NAME on `server`, a finished mirror of E + NAME synced every `interval`.
void hold_mirror(FakeGitea& server, const std::string& name,
                 const std::string& interval = "347h0m0s") {
    // ASSERT_TRUE returns from this helper only, and needs it to return void. A failed hold is
    // reported, but the calling test carries on to its next statement.
    ASSERT_TRUE(server.hold({.owner = "org",
                             .name = name,
                             .mirror = true,
                             .original_url = E + name,
                             .mirror_interval = interval}));
}

// The run of `names` (as E + NAME) into "org" with --sync, one at a time, its report in `dir`.
testsupport::RunResult run_synced(const FakeGitea& server, const TempDir& dir, const Strings& names,
                                  const Strings& more = {}) {
    const Strings urls = testsupport::addresses(E, names);
    // With one job the entries are handled in the order of `names`, and the tests lean on that
    // when they compare whole lists of records or pick a request by its index. `more` goes in
    // after the fixed options and before the URLs.
    return testsupport::run_process(testsupport::RunArguments(server.base_url())
                                        .add({"-g", "org", "--sync"})
                                        .jobs(1)
                                        .report(REPORT)
                                        .add(more)
                                        .urls(urls)
                                        .argv(),
                                    testsupport::run_options(dir.path()));
}

// The log record of a 409 for `name` from `server`, as the run writes it.
std::string conflict_record(const FakeGitea& server, const std::string& name) {
    // The reason is the server's whole error body, so it is taken from the fake server instead of
    // being written out here. The tests append what the record says about the sync, such as ";
    // sync requested".
    std::string body = server.error_body("The repository with the same name already exists.");
    body.pop_back(); // the body's line feed, which the record leaves out
    return "Cant create " + name + " project. Status code: 409. Reason: " + body;
}

// Runs the same two entries twice, once sending the held one and taking its 409, once finding it
// by a lookup beforehand. The sync and the report must come out alike; only the record's level and
// text and the `settled` member differ.
TEST(Sync, an_entry_already_mirrored_is_synced_whether_a_409_or_a_lookup_first_said_so) {
    struct Case {
        std::string name;
        Strings options;
        // Whether the held entry is sent, and its 409 then settled by a lookup.
        bool sent;
        json settled;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {.name = "after a 409", .options = {}, .sent = true, .settled = "looked_up_after_409"},
        {.name = "under --skip-existing", .options = {"--skip-existing"}, .sent = false, .settled = "looked_up_before_sending"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own directory and server, since "free" is created by the run and
        // would already exist for the second case, and the request counts would add up.
        const TempDir dir;
        FakeGitea server;
        server.start();
        hold_mirror(server, "held");

        const testsupport::RunResult result = run_synced(server, dir, {"held", "free"}, c.options);

        ASSERT_EQ(result.exit_code, 0) << result.describe();
        // A held entry that was sent is logged as an ERROR with the 409's text, even though it
        // ends as done; one found by the lookup is a plain INFO.
        const LogRecord held_record =
            c.sent ? LogRecord{"ERROR", conflict_record(server, "held") + "; sync requested"}
                   : LogRecord{"INFO",
                               "org/held is already a mirror of " + E + "held; sync requested"};
        EXPECT_EQ(testsupport::outcome_records(result),
                  (std::vector<LogRecord>{held_record,
                                          {"INFO", "Repository org/free has been created"}}));
        // Only the mirror that was there is synced; the one just made needs none, and without
        // --mirror-interval no interval is changed.
        EXPECT_EQ(paths_of(server.syncs()), Strings{"/api/v1/repos/org/held/mirror-sync"});
        EXPECT_EQ(server.interval_changes().size(), 0U);
        // Not const, because std::map has no const operator[]. A URL missing from the report would
        // yield a null json here, not an error at this line.
        std::map<std::string, json> lines = report_by_url(dir.path() / REPORT);
        const json& held = lines[E + "held"];
        EXPECT_EQ(held["outcome"], "already_mirrored") << held;
        EXPECT_EQ(held["settled"], c.settled) << held;
        EXPECT_EQ(held["sync"], "requested") << held;
        EXPECT_EQ(held["sync_message"], nullptr) << held;
        // Absence has to be asked with contains: operator[] on a const json requires the key to
        // exist. So `sync_message` above is a member present with the value null, while `interval`
        // is not there at all.
        EXPECT_FALSE(held.contains("interval")) << held;
        const json& free = lines[E + "free"];
        EXPECT_EQ(free["outcome"], "created") << free;
        EXPECT_EQ(free["sync"], nullptr) << free;
        EXPECT_EQ(free["sync_message"], nullptr) << free;
        // The members come last, after those every report line has.
        std::ifstream report(dir.path() / REPORT);
        std::string first_line;
        ASSERT_TRUE(std::getline(report, first_line));
        // The raw text is checked because nlohmann::json keeps object keys sorted, so the order of
        // the members is lost once a line is parsed. The first line is that of "held", the first
        // name given.
        EXPECT_TRUE(
            first_line.ends_with(R"(,"origin":"given","sync":"requested","sync_message":null})"))
            << first_line;
    }
}

// Four held mirrors are sent and each gets a 409; then one sync succeeds, two are refused with a
// status and one loses its connection. The quiet run must log the last three only, while the
// report covers all four.
TEST(Sync, a_sync_gitea_refuses_is_an_error_record_with_its_reason_that_quiet_keeps) {
    struct Row {
        std::string name;
        // The server's answer to the sync; nothing: as the real server answers.
        std::optional<UpkeepAnswer> answer = std::nullopt;
        // The held mirror's interval: none while its migration is still running.
        std::string interval = "347h0m0s";
        // What the record says after the 409's, and the report's `sync_message`.
        std::string said;
        // Null stands for a sync that was requested; the checks on the report derive the expected
        // `sync` value from it.
        json message;
    };
    const std::string no_scope =
        "token does not have at least one of required scope(s): [write:repository]";
    // clang-format off
    const std::vector<Row> rows = {
        {.name = "fine", .said = "; sync requested", .message = nullptr},
        {.name = "noscope", .answer = UpkeepAnswer{.status = 403, .message = no_scope}, .said = "; sync not requested: 403 (" + no_scope + ")", .message = no_scope},
        {.name = "gone", .answer = UpkeepAnswer{.status = 404, .message = "The target couldn't be found."}, .said = "; sync not requested: 404 (The target couldn't be found.)", .message = "The target couldn't be found."},
    };
    // clang-format on
    const TempDir dir;
    FakeGitea server;
    server.start();
    Strings names;
    for (const Row& row : rows) {
        hold_mirror(server, row.name, row.interval);
        if (row.answer) {
            server.script_sync(row.name, *row.answer);
        }
        names.push_back(row.name);
    }
    // Kept out of `rows` because the text of a dropped connection is not fixed and can't be
    // compared whole. It is added last so that its record is records.back().
    names.push_back("cut");
    hold_mirror(server, "cut");
    server.script_sync("cut", UpkeepAnswer{.drop = true});

    const testsupport::RunResult result = run_synced(server, dir, names, {"-q", "--check"});

    // Already mirrored stays done, whatever became of the sync.
    ASSERT_EQ(result.exit_code, 0) << result.describe();
    // One sync for each of the four names: the refused and the dropped ones count too, and none is
    // sent a second time.
    EXPECT_EQ(server.syncs().size(), names.size());
    const std::vector<LogRecord> records = testsupport::parse_log(result.out).records;
    // -q leaves out the entry whose sync was requested, and keeps those it could not be.
    ASSERT_EQ(records.size(), rows.size()) << result.out;
    // Starts at 1 because rows[0], "fine", has no record. So rows[1] "noscope" is records[0] and
    // rows[2] "gone" is records[1]; "fine" must stay the first row for this to hold.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(records[i - 1],
                  (LogRecord{"ERROR", conflict_record(server, rows[i].name) + rows[i].said}));
    }
    // No reply: the transport's own words, without a status.
    const std::string cut_head = conflict_record(server, "cut") + "; sync not requested: ";
    EXPECT_EQ(records.back().level, "ERROR");
    EXPECT_TRUE(records.back().message.starts_with(cut_head)) << records.back().message;
    // Some reason must follow the fixed beginning; an empty one would pass the check on the start
    // alone.
    EXPECT_GT(records.back().message.size(), cut_head.size());
    std::map<std::string, json> lines = report_by_url(dir.path() / REPORT);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const json& line = lines[E + row.name];
        EXPECT_EQ(line["outcome"], "already_mirrored") << line;
        EXPECT_EQ(line["sync"], row.message.is_null() ? "requested" : "not_requested") << line;
        EXPECT_EQ(line["sync_message"], row.message) << line;
    }
    EXPECT_EQ(lines[E + "cut"]["sync"], "not_requested") << lines[E + "cut"];
    EXPECT_TRUE(lines[E + "cut"]["sync_message"].is_string()) << lines[E + "cut"];
    // With --check, an entry that is not done is named on stderr, as the name-taken test below
    // shows. Nothing here, so a failed sync does not make an entry count as undone.
    EXPECT_EQ(result.err, "");
}

TEST(Sync, a_mirror_that_gitea_then_syncs_as_no_mirror_ends_name_taken_and_not_done) {
    // The lookup finds a mirror of the entry's source; by its sync the repository has been made
    // an ordinary one, which Gitea refuses to sync.
    const TempDir dir;
    FakeGitea server;
    server.start();
    hold_mirror(server, "held");
    // The held repository itself stays a mirror on the fake server, so the lookup still finds one.
    // Only this scripted answer tells the run otherwise.
    server.script_sync("held",
                       UpkeepAnswer{.status = 400, .message = "Repository is not a mirror"});

    const testsupport::RunResult result =
        run_synced(server, dir, {"held"}, {"--skip-existing", "-q", "--check"});

    EXPECT_EQ(result.exit_code, 3) << result.describe();
    // The entry is not sent for migration once the sync has shown the name to be taken.
    EXPECT_EQ(server.migration_count(), 0U);
    EXPECT_EQ(server.syncs().size(), 1U);
    // -q keeps it: not done.
    EXPECT_EQ(testsupport::parse_log(result.out).records,
              (std::vector<LogRecord>{{"ERROR", "org/held is taken by a repository that is not a "
                                                "mirror; sync not requested: 400 (Repository is "
                                                "not a mirror)"}}));
    // Copied by value, so that `line` does not refer into a map that may end with this statement.
    const json line = report_by_url(dir.path() / REPORT)[E + "held"];
    EXPECT_EQ(line["outcome"], "name_taken") << line;
    EXPECT_EQ(line["message"], "name taken by a repository that is not a mirror") << line;
    EXPECT_EQ(line["full_name"], "org/held") << line;
    // The sync's answer overrides what the lookup had settled; the outcome names the later source.
    EXPECT_EQ(line["settled"], "told_by_sync") << line;
    EXPECT_EQ(line["sync"], "not_requested") << line;
    EXPECT_EQ(line["sync_message"], "Repository is not a mirror") << line;
    EXPECT_NE(result.err.find("  name taken " + E +
                              "held: name taken by a repository that is not a mirror"),
              std::string::npos)
        << result.err;
}

TEST(Sync, an_unfinished_migration_is_never_synced_and_never_done) {
    // Gitea holds a migration's empty repository, without its interval, while it clones, and for
    // ever once it failed: no mirror to sync.
    const TempDir dir;
    FakeGitea server;
    server.start();
    hold_mirror(server, "cloning", "");
    const testsupport::RunResult result = run_synced(server, dir, {"cloning"}, {"--check"});
    // An entry still being migrated counts as not done, so --check ends the run with 3, where
    // already mirrored entries give 0.
    EXPECT_EQ(result.exit_code, 3) << result.describe();
    EXPECT_TRUE(server.syncs().empty());
    const json line = report_by_url(dir.path() / REPORT)[E + "cloning"];
    EXPECT_EQ(line["outcome"], "being_migrated") << line;
    EXPECT_TRUE(line["sync"].is_null()) << line;
}

// The rows hold two spellings of the wanted interval and two that differ from it, one of which the
// server refuses to change. Their order is used below, where requests are picked by index.
TEST(Sync, with_mirror_interval_only_an_interval_that_differs_is_changed_before_the_sync) {
    struct Row {
        std::string name;
        std::string held_interval;
        std::optional<UpkeepAnswer> answer = std::nullopt;
        // What the record says after the lookup's, and the report's `interval` members.
        std::string said;
        json interval;
        // Null means that no interval change was refused, which also decides the level of the
        // expected record.
        json message = nullptr;
        // What the server holds after the run.
        std::string interval_after;
    };
    // clang-format off
    const std::vector<Row> rows = {
        {.name = "same", .held_interval = "8h0m0s", .said = "; sync requested", .interval = nullptr, .interval_after = "8h0m0s"},
        {.name = "short", .held_interval = "8h", .said = "; sync requested", .interval = nullptr, .interval_after = "8h"},
        {.name = "other", .held_interval = "347h0m0s", .said = "; interval changed to 8h0m0s; sync requested", .interval = "changed", .interval_after = "8h0m0s"},
        {.name = "refused", .held_interval = "347h0m0s", .answer = UpkeepAnswer{.status = 422, .message = "fake failure"}, .said = "; interval not changed: 422 (fake failure); sync requested", .interval = "not_changed", .message = "fake failure", .interval_after = "347h0m0s"},
    };
    // clang-format on
    const TempDir dir;
    FakeGitea server;
    server.start();
    Strings names;
    std::vector<LogRecord> records;
    for (const Row& row : rows) {
        hold_mirror(server, row.name, row.held_interval);
        if (row.answer) {
            server.script_interval_change(row.name, *row.answer);
        }
        names.push_back(row.name);
        // A refused interval change makes the record an ERROR even though the sync that follows is
        // requested.
        records.push_back(
            {row.message.is_null() ? "INFO" : "ERROR",
             "org/" + row.name + " is already a mirror of " + E + row.name + row.said});
    }

    const testsupport::RunResult result =
        run_synced(server, dir, names, {"--skip-existing", "--mirror-interval", "8h"});

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_EQ(testsupport::outcome_records(result), records);
    const std::vector<testsupport::RecordedRequest> changes = server.interval_changes();
    // "same" and "short" cause no change: "8h" and "8h0m0s" are the same length of time, so
    // intervals are compared by duration and not by spelling.
    EXPECT_EQ(paths_of(changes), (Strings{"/api/v1/repos/org/other", "/api/v1/repos/org/refused"}));
    for (const testsupport::RecordedRequest& change : changes) {
        // The option was given as "8h", but the request carries the full form "8h0m0s".
        EXPECT_EQ(change.body, R"({"mirror_interval":"8h0m0s"})");
        EXPECT_EQ(change.header("Content-Type"), "application/json");
    }
    // Each interval change comes before its sync; every entry is synced.
    const std::vector<testsupport::RecordedRequest> syncs = server.syncs();
    // Must stop the test on a mismatch, as syncs[2] is read next.
    ASSERT_EQ(syncs.size(), rows.size());
    // "other" is the third name, so its sync is syncs[2], while its change is the first one sent,
    // changes[0]. The index is the request's place in the server's order of arrival.
    EXPECT_LT(changes[0].index, syncs[2].index);
    std::map<std::string, json> lines = report_by_url(dir.path() / REPORT);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const json& line = lines[E + row.name];
        EXPECT_EQ(line["sync"], "requested") << line;
        // value() with a null default reads a missing member and a null one alike, so the contains
        // check that follows is what tells them apart.
        EXPECT_EQ(line.value("interval", json(nullptr)), row.interval) << line;
        EXPECT_EQ(line.contains("interval_message"), !row.interval.is_null()) << line;
        EXPECT_EQ(line.value("interval_message", json(nullptr)), row.message) << line;
        // Read back from the server: "short" must still hold "8h" as spelled, and "refused" its
        // old interval.
        EXPECT_EQ(server.repository("org", row.name)->mirror_interval, row.interval_after);
    }
}

TEST(Sync, without_it_mirror_interval_changes_no_mirror_and_the_report_has_no_sync_members) {
    const TempDir dir;
    FakeGitea server;
    server.start();
    hold_mirror(server, "held");

    // Built by hand because run_synced always passes --sync, the option this test leaves out.
    const testsupport::RunResult result =
        testsupport::run_process(testsupport::RunArguments(server.base_url())
                                     .add({"-g", "org", "--mirror-interval", "8h"})
                                     .skip_existing()
                                     .report(REPORT)
                                     .urls({E + "held"})
                                     .argv(),
                                 testsupport::run_options(dir.path()));

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    // Creating, changing an interval and syncing all need a method other than GET, so an empty
    // list shows that nothing on the server was altered.
    EXPECT_EQ(testsupport::requests_other_than_get(server.requests()), Strings{});
    EXPECT_EQ(server.repository("org", "held")->mirror_interval, "347h0m0s");
    const json line = report_by_url(dir.path() / REPORT)[E + "held"];
    EXPECT_EQ(line["outcome"], "already_mirrored") << line;
    // Without --sync the members are missing altogether; with it, an entry that was not synced has
    // them as null.
    EXPECT_FALSE(line.contains("sync")) << line;
    EXPECT_FALSE(line.contains("sync_message")) << line;
}

TEST(Sync, without_a_known_owner_nothing_is_synced_and_one_line_says_so) {
    const TempDir dir;
    // Without read:user the token's login stays unknown, and there is no -g.
    testsupport::FakeGiteaOptions no_read_user;
    // Set before the server is constructed, since the options are passed to its constructor.
    no_read_user.read_user_scope = false;
    FakeGitea server(no_read_user);
    server.start();
    ASSERT_TRUE(server.hold({.owner = "ferolan",
                             .name = "held",
                             .mirror = true,
                             .original_url = E + "held",
                             .mirror_interval = "8h0m0s"}));

    const testsupport::RunResult result =
        testsupport::run_process(testsupport::RunArguments(server.base_url())
                                     .add({"--sync"})
                                     .report(REPORT)
                                     .urls({E + "held"})
                                     .argv(),
                                 testsupport::run_options(dir.path()));

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_EQ(server.syncs().size(), 0U);
    const Strings err = testsupport::split_lines(result.err);
    // Guards the read of err[1], the second line of stderr. At least two lines are asked for, so
    // further ones do not fail the test.
    ASSERT_GE(err.size(), 2U) << result.err;
    EXPECT_EQ(err[1], "ferolan: warning: --sync syncs nothing: no -g/--group is given and the "
                      "token's user is not known");
    const json line = report_by_url(dir.path() / REPORT)[E + "held"];
    // With no owner known, the run can't tell whose repository holds the name, so the entry stays
    // at already_exists instead of being settled as already_mirrored, and there is no mirror to
    // sync.
    EXPECT_EQ(line["outcome"], "already_exists") << line;
    EXPECT_EQ(line["sync"], nullptr) << line;
}

TEST(Sync, the_dry_run_says_which_mirrors_would_be_synced_and_sends_nothing) {
    FakeGitea server;
    server.start();
    hold_mirror(server, "held");
    // Left without .mirror, so it is an ordinary repository holding a name the run wants.
    ASSERT_TRUE(server.hold({.owner = "org", .name = "plain"}));

    const testsupport::RunResult result =
        testsupport::run_process(testsupport::RunArguments(server.base_url())
                                     .add({"-g", "org", "--dry-run", "--sync"})
                                     .urls({E + "held", E + "free", E + "plain"})
                                     .argv(),
                                 testsupport::run_options());

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    const Strings lines = testsupport::split_lines(result.out);
    ASSERT_EQ(lines.size(), 3U) << result.out;
    // Only the end of each line is compared, the lines following the order of the URLs. The "h"
    // before the colon belongs to the text that ends the part in front of the verdict.
    EXPECT_TRUE(lines[0].ends_with("h: already mirrored, would be synced")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("h: would be created")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with("h: name taken by a repository that is not a mirror"))
        << lines[2];
    // The dry run learns all three verdicts through GET requests alone.
    EXPECT_EQ(testsupport::requests_other_than_get(server.requests()), Strings{});
}

} // namespace

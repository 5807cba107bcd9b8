// SPDX-License-Identifier: MIT
#include "core/app/migration_plan.hpp"
#include "core/app/run_ledger.hpp"
#include "core/gitea/whole_run_refusal.hpp"
#include "core/report/report_file.hpp"
#include "log_capture.hpp"
#include "tests/support/temp_dir.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using core::Outcome;
using core::OutcomeKind;

// The plan of a run of `count` entries; entry i is https://example.com/owner/ri.
core::MigrationPlan plan_of(std::size_t count) {
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < count; ++i) {
        urls.push_back("https://example.com/owner/r" + std::to_string(i));
    }
    return core::plan_migrations(core::gather_mirror_list(std::move(urls), std::nullopt), {}, false,
                                 [] { return std::chrono::hours(120); });
}

// An outcome of `kind` with its record's text, as the creator makes it.
Outcome outcome_of(const core::MigrationRequest& request, OutcomeKind kind, long status = 0,
                   std::string detail = "why") {
    // Status 0: no reply.
    const core::Judgement judged{.kind = kind,
                                 .status = status != 0 ? std::optional<long>(status) : std::nullopt,
                                 .reason = std::move(detail)};
    return Outcome{.url = std::string(request.clone_url()),
                   .name = std::string(request.repo_name()),
                   .judgement = judged,
                   .record = kind == OutcomeKind::created ? "Repository ferolan/x has been created"
                                                          : "Cant create x project",
                   .run_refusal = core::whole_run_refusal(judged, request.owner().has_value())};
}

// The report's lines, parsed.
std::vector<nlohmann::json> report_lines(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

TEST(RunLedger, counts_each_begun_entry_once_and_ignores_what_comes_out_of_turn) {
    // One step of a run: begin an entry, record its outcome, or close the books.
    struct Step {
        enum { begin, record, close, close_leaving } what;
        std::size_t index = 0;
        OutcomeKind kind = OutcomeKind::created;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        // After the steps, before the books are closed (unless a step closed them).
        std::size_t in_flight;
        std::size_t not_started;
        // Of the tally of the one close: created, refused, unknown, not started.
        std::array<std::size_t, 4> counts;
        // Outcome records in the log.
        std::size_t records;
    };
    using S = Step;
    const std::vector<Case> cases = {
        {"begun and recorded",
         {{S::begin, 0}, {S::record, 0}, {S::begin, 1}, {S::record, 1, OutcomeKind::refused}},
         0,
         1,
         {1, 1, 0, 1},
         2},
        {"a record without begin is ignored", {{S::record, 0}}, 0, 3, {0, 0, 0, 3}, 0},
        {"a second record of one entry is ignored",
         {{S::begin, 0}, {S::record, 0}, {S::record, 0, OutcomeKind::refused}},
         0,
         2,
         {1, 0, 0, 2},
         1},
        {"an entry begun that ends not started was not attempted either",
         {{S::begin, 0}, {S::begin, 1}, {S::record, 0}, {S::record, 1, OutcomeKind::not_started}},
         0,
         2,
         {1, 0, 0, 2},
         1},
        {"a second begin counts once", {{S::begin, 2}, {S::begin, 2}}, 1, 2, {0, 0, 0, 2}, 0},
        {"closing leaves requests in flight to end",
         {{S::begin, 0}, {S::close}, {S::record, 0}},
         1,
         2,
         {0, 0, 0, 2},
         0},
        {"closing without waiting makes them unknown; later records are ignored",
         {{S::begin, 0}, {S::begin, 1}, {S::record, 1}, {S::close_leaving}, {S::record, 0}},
         1,
         1,
         {1, 0, 1, 1},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const core::MigrationPlan plan = plan_of(3);
        const std::vector<core::MigrationRequest>& entries = plan.requests;
        testing_log::CapturedLog log;
        core::RunLedger sut(plan, nullptr, std::stop_source());
        std::optional<core::Tally> tally;
        for (const Step& step : c.steps) {
            switch (step.what) {
            case Step::begin:
                sut.begin(step.index);
                break;
            case Step::record:
                sut.record(step.index, outcome_of(entries[step.index], step.kind));
                break;
            case Step::close:
            case Step::close_leaving:
                tally = sut.close(step.what == Step::close_leaving);
                ASSERT_TRUE(tally);
                break;
            }
        }
        EXPECT_EQ(sut.in_flight(), c.in_flight);
        EXPECT_EQ(sut.not_started(), c.not_started);
        if (!tally) {
            tally = sut.close(false);
            ASSERT_TRUE(tally);
        }
        EXPECT_FALSE(sut.close(true)) << "a second close makes a second summary";
        const std::array<std::size_t, 4> counts = {
            tally->count(OutcomeKind::created), tally->count(OutcomeKind::refused),
            tally->count(OutcomeKind::unknown), tally->count(OutcomeKind::not_started)};
        EXPECT_EQ(counts, c.counts);
        EXPECT_EQ(log.records().size(), c.records);
        EXPECT_FALSE(sut.ran_out_of_memory());
    }
}

TEST(RunLedger, the_first_refusal_of_the_whole_run_stops_it_before_record_returns) {
    const core::MigrationPlan plan = plan_of(4);
    const std::vector<core::MigrationRequest>& entries = plan.requests;
    testing_log::CapturedLog log;
    std::stop_source stop;
    core::RunLedger sut(plan, nullptr, stop);
    for (std::size_t i = 0; i < 3; ++i) {
        sut.begin(i);
    }
    sut.record(0, outcome_of(entries[0], OutcomeKind::refused, 422, "[RepoName]: AlphaDashDot"));
    EXPECT_FALSE(stop.stop_requested()) << "a refusal of one repository";
    EXPECT_FALSE(sut.run_refusal());

    sut.record(1, outcome_of(entries[1], OutcomeKind::refused, 401, "token is required"));
    EXPECT_TRUE(stop.stop_requested());
    sut.record(2, outcome_of(entries[2], OutcomeKind::refused, 403, "other"));
    ASSERT_TRUE(sut.run_refusal());
    EXPECT_EQ(sut.run_refusal()->what, "the token");
    EXPECT_EQ(sut.run_refusal()->reason, "token is required");
    EXPECT_EQ(sut.not_started(), 1U);
}

TEST(RunLedger, entries_that_give_up_on_the_server_after_the_first_did_are_not_started) {
    const core::MigrationPlan plan = plan_of(3);
    const std::vector<core::MigrationRequest>& entries = plan.requests;
    testing_log::CapturedLog log;
    std::stop_source stop;
    core::RunLedger sut(plan, nullptr, stop);
    sut.begin(0);
    sut.begin(1);
    const auto gave_up = [&](std::size_t index) {
        const Outcome outcome = outcome_of(entries[index], OutcomeKind::unreachable);
        return Outcome{.url = outcome.url,
                       .name = outcome.name,
                       .judgement = outcome.judgement,
                       .record = outcome.record,
                       .run_refusal = core::unreachable_server_refusal(outcome, "http://gitea")};
    };
    sut.record(0, gave_up(0));
    EXPECT_TRUE(stop.stop_requested());
    // At the same moment, before it saw the stop.
    sut.record(1, gave_up(1));

    EXPECT_EQ(log.records().size(), 1U);
    EXPECT_EQ(sut.not_started(), 2U);
    ASSERT_TRUE(sut.run_refusal());
    EXPECT_EQ(sut.run_refusal()->what, "the server");
    const std::optional<core::Tally> tally = sut.close(false);
    ASSERT_TRUE(tally);
    EXPECT_EQ(tally->count(OutcomeKind::unreachable), 1U);
    EXPECT_EQ(tally->count(OutcomeKind::not_started), 2U);
}

TEST(RunLedger, entries_left_out_are_recorded_as_it_opens_whatever_the_run_does_then) {
    core::MirrorList list =
        core::gather_mirror_list({"https://example.com/owner/sent"}, std::nullopt);
    list.add("https://github.com/owner/inner.git", core::EntryOrigin::left_out);
    list.left_out_reason = "it is private on GitHub";
    const core::MigrationPlan plan =
        core::plan_migrations(std::move(list), {}, false, [] { return std::chrono::hours(120); });
    testing_log::CapturedLog log;
    std::stop_source stop;
    core::RunLedger sut(plan, nullptr, stop);
    // A worker that comes to it anyway changes nothing.
    sut.begin(1);
    sut.record(1, outcome_of(plan.requests[1], OutcomeKind::created));

    // Neither begun nor in flight, and with no record of the ledger's own.
    EXPECT_EQ(sut.in_flight(), 0U);
    EXPECT_EQ(sut.not_started(), 1U);
    EXPECT_TRUE(log.records().empty());
    // Stopped before the other entry began: only that one is not started.
    const std::optional<core::Tally> tally = sut.close(true);
    ASSERT_TRUE(tally);
    EXPECT_EQ(tally->count(OutcomeKind::left_out), 1U);
    EXPECT_EQ(tally->count(OutcomeKind::not_started), 1U);
    EXPECT_EQ(tally->unsettled, 2U);
    ASSERT_EQ(tally->listed.size(), 2U);
    EXPECT_EQ(tally->listed[1].judgement.kind, OutcomeKind::left_out);
    EXPECT_EQ(tally->listed[1].judgement.reason, "it is private on GitHub");
}

TEST(RunLedger, keeps_the_lowest_indexed_failures_whatever_order_they_come_in) {
    const core::MigrationPlan plan = plan_of(30);
    const std::vector<core::MigrationRequest>& entries = plan.requests;
    testing_log::CapturedLog log;
    core::RunLedger sut(plan, nullptr, std::stop_source());
    // From the last to the first; every third is created.
    for (std::size_t i = entries.size(); i-- > 0;) {
        sut.begin(i);
        sut.record(i, outcome_of(entries[i],
                                 i % 3 == 0 ? OutcomeKind::created : OutcomeKind::server_error));
    }
    const std::optional<core::Tally> tally = sut.close(false);
    ASSERT_TRUE(tally);
    EXPECT_EQ(tally->unsettled, 20U);
    std::vector<std::string> listed;
    for (const Outcome& outcome : tally->listed) {
        listed.push_back(outcome.url);
    }
    std::vector<std::string> lowest;
    for (std::size_t i = 0; lowest.size() < core::SUMMARY_LISTED; ++i) {
        if (i % 3 != 0) {
            lowest.emplace_back(entries[i].clone_url());
        }
    }
    EXPECT_EQ(listed, lowest);
}

TEST(RunLedger, reports_every_entry_once_and_those_never_begun_last) {
    const testsupport::TempDir dir;
    const core::MigrationPlan plan = plan_of(4);
    const std::vector<core::MigrationRequest>& entries = plan.requests;
    core::ReportFile report =
        core::ReportFile::open((dir.path() / "report.jsonl").string(), {}).value();
    testing_log::CapturedLog log;
    core::RunLedger sut(plan, &report, std::stop_source());
    sut.begin(2);
    sut.begin(0);
    sut.record(2, outcome_of(entries[2], OutcomeKind::created));
    sut.record(0, outcome_of(entries[0], OutcomeKind::unreachable));
    ASSERT_TRUE(sut.close(true));
    sut.wait_until_reported();

    const std::vector<nlohmann::json> lines = report_lines(dir.path() / "report.jsonl");
    std::vector<std::pair<std::string, std::string>> seen;
    seen.reserve(lines.size());
    for (const nlohmann::json& line : lines) {
        seen.emplace_back(line.value("url", ""), line.value("outcome", ""));
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {std::string(entries[2].clone_url()), "created"},
                        {std::string(entries[0].clone_url()), "unreachable"},
                        {std::string(entries[1].clone_url()), "not_started"},
                        {std::string(entries[3].clone_url()), "not_started"}}));
}

TEST(RunLedger, an_outcome_that_memory_did_not_suffice_to_describe_is_counted_and_stops_the_run) {
    const testsupport::TempDir dir;
    const core::MigrationPlan plan = plan_of(3);
    const std::vector<core::MigrationRequest>& entries = plan.requests;
    core::ReportFile report =
        core::ReportFile::open((dir.path() / "report.jsonl").string(), {}).value();
    testing_log::CapturedLog log;
    std::stop_source stop;
    core::RunLedger sut(plan, &report, stop);
    sut.begin(0);
    // What the creator hands back when not even the outcome could be made.
    sut.record(0, core::memory_ran_out(OutcomeKind::unknown));

    EXPECT_TRUE(stop.stop_requested());
    EXPECT_TRUE(sut.ran_out_of_memory());
    const std::optional<core::Tally> tally = sut.close(false);
    ASSERT_TRUE(tally);
    EXPECT_EQ(tally->count(OutcomeKind::unknown), 1U);
    EXPECT_EQ(tally->count(OutcomeKind::not_started), 2U);
    sut.wait_until_reported();
    const std::vector<nlohmann::json> lines = report_lines(dir.path() / "report.jsonl");
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0].value("url", ""), entries[0].clone_url());
    EXPECT_EQ(lines[0].value("name", ""), "r0");
    EXPECT_EQ(lines[0].value("outcome", ""), "unknown");
    EXPECT_EQ(log.records().size(), 0U);
}

} // namespace

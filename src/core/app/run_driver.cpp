// SPDX-License-Identifier: MIT
#include "core/app/run_driver.hpp"

#include "core/app/continuation.hpp"
#include "core/app/destination_step.hpp"
#include "core/app/discovery_step.hpp"
#include "core/app/dry_run.hpp"
#include "core/app/migration_phase.hpp"
#include "core/app/migration_plan.hpp"
#include "core/app/mirror_sync.hpp"
#include "core/app/name_lookups.hpp"
#include "core/argument_parser.hpp"
#include "core/input/list_file.hpp"
#include "core/input/mirror_list.hpp"
#include "core/net/curl_handle.hpp"
#include "core/repo_creator.hpp"
#include "core/report/earlier_report.hpp"
#include "core/report/report_file.hpp"
#include "core/report/secret_hider.hpp"
#include "core/util/fatal_error.hpp"
#include "core/util/process.hpp"
#include "core/util/random_interval.hpp"
#include "core/util/result.hpp"
#include "core/utils.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/logger.h>

namespace core {
namespace {

// Exit status of a run whose log could not be written, unless it already failed otherwise.
constexpr int LOST_LOG = 1;
// Exit status of a run left with no entry to send.
constexpr int NOTHING_TO_MIRROR = 1;

// The options of the run, or what the help or a usage error has to say before the run ends.
Result<Options, ParserExit> parse_command_line(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    const auto variable = [](std::string_view name) -> std::optional<std::string> {
        const char* const value = std::getenv(std::string(name).c_str());
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    return create_parser().parse(arguments,
                                 {variable("GITEA_TOKEN"), variable(GITHUB_TOKEN_VARIABLE)});
}

// The errno with which writing `text` to standard output failed, or 0. Through stdio, as the
// log writes, so that the two keep their order.
int write_standard_output(std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

// The line that says standard output failed with errno `error`, for the log or the dry run.
std::string output_lost(int error) {
    return fmt::format("the log could not be written to standard output: {}", std::strerror(error));
}

// --jobs, lowered to the requests at once the open-file limit leaves room for, which is said
// once on standard error: out of descriptors, requests would fail on this machine and look as if
// the server had refused them.
std::size_t jobs_within_open_file_limit(std::size_t jobs, std::size_t entries) {
    const std::optional<OpenFileRoom> room = open_file_room();
    const std::size_t wanted = std::min(jobs, entries);
    if (!room || room->requests >= wanted) {
        return jobs;
    }
    const std::size_t allowed = std::max<std::size_t>(room->requests, 1);
    std::cerr << fmt::format("ferolan: warning: the open-file limit ({}) leaves room for {} {} at "
                             "once, not {}; raise it with ulimit -n\n",
                             room->limit, allowed, allowed == 1 ? "request" : "requests", wanted)
              << std::flush;
    return allowed;
}

// Opens the --report file in `report`, without emptying it.
void open_report(const Options& options, std::optional<ReportFile>& report) {
    Result<ReportFile> opened = ReportFile::open(*options.report, options.secrets);
    if (!opened) {
        throw FatalError(std::move(opened).error().message);
    }
    report.emplace(std::move(opened).value());
}

// The report to continue from, read before anything else takes time; its warnings said once.
std::optional<EarlierReport> read_continued_report(const Options& options) {
    if (!options.continue_from) {
        return std::nullopt;
    }
    const std::string& path = *options.continue_from;
    Result<EarlierReport> read = read_earlier_report(path);
    if (!read) {
        throw FatalError(std::move(read).error().message);
    }
    if (read->last_line_cut()) {
        std::cerr << fmt::format("ferolan: warning: the last line of {} was cut off by a run "
                                 "that was killed; it is left out\n",
                                 path);
    }
    if (read->lines_without_run() > 0) {
        std::cerr << fmt::format("ferolan: warning: {} {} of {} {} not say which server and "
                                 "owner {} written for (an older ferolan wrote {}); {} taken "
                                 "as this run's\n",
                                 read->lines_without_run(),
                                 read->lines_without_run() == 1 ? "line" : "lines", path,
                                 read->lines_without_run() == 1 ? "does" : "do",
                                 read->lines_without_run() == 1 ? "it was" : "they were",
                                 read->lines_without_run() == 1 ? "it" : "them",
                                 read->lines_without_run() == 1 ? "it is" : "they are");
    }
    std::cerr << std::flush;
    return std::move(read).value();
}

// Ends the run when `report` was written for another server or owner than `run`.
void refuse_foreign_report(const Options& options, const std::optional<EarlierReport>& report,
                           const ReportedRun& run) {
    if (!report) {
        return;
    }
    if (std::optional<std::string> foreign = foreign_report(*options.continue_from, *report, run)) {
        throw FatalError(*foreign);
    }
}

// Whether --report names the file --continue reads, which the run then appends to.
bool continues_in_place(const Options& options) {
    if (!options.report || !options.continue_from) {
        return false;
    }
    std::error_code error;
    return std::filesystem::is_regular_file(*options.report, error) &&
           std::filesystem::equivalent(*options.report, *options.continue_from, error);
}

// Readies the --report file for the first request, which is about to go: hands it the run's
// secrets and empties it only now, so that a run that ended before (a failed discovery, a
// signal while waiting out a rate limit) leaves the last report as it was. A run that continues
// from the same file appends to it instead, after the whole lines of `continued`, so that
// nothing it knew is lost if the run is killed.
void ready_report(ReportFile& report, const SecretHider& secrets, ReportedRun run,
                  const Options& options, const std::optional<EarlierReport>& continued) {
    report.hide_secrets(secrets);
    report.describe_run(std::move(run));
    if (options.sync) {
        report.add_sync_members();
    }
    Result<void> readied = continued && continues_in_place(options)
                               ? report.append_after(continued->whole_length())
                               : report.truncate();
    if (!readied) {
        throw FatalError(std::move(readied).error().message);
    }
}

// The entries of the list file (none without -f, or with an empty name) and of -u, in order.
MirrorList listed_entries(const Options& options) {
    std::vector<std::string> file_entries;
    if (options.file && !options.file->empty()) {
        Result<std::vector<std::string>> read = read_list_file(*options.file);
        if (!read) {
            throw FatalError(std::move(read).error().message);
        }
        file_entries = std::move(read).value();
    }
    return gather_mirror_list(std::move(file_entries), options.urls);
}

// What the dry run shows of the destination: its names looked up, unless `not_checked` says why
// they are not, or no name holder is known.
Destination dry_run_destination(const RepositoryCreator& creator, const MigrationPlan& plan,
                                std::size_t jobs, std::optional<std::string> not_checked) {
    if (!not_checked && !plan.terms->name_holder()) {
        not_checked = std::string(NO_NAME_HOLDER);
    }
    if (not_checked) {
        return Error{std::move(*not_checked)};
    }
    return look_up_destination(creator, plan,
                               jobs_within_open_file_limit(jobs, plan.requests.size()));
}

// --skip-existing, unless the plan knows no name holder to look its names up among, which is
// said once.
bool skips_existing(const Options& options, const MigrationPlan& plan) {
    if (!options.skip_existing) {
        return false;
    }
    if (plan.terms->name_holder()) {
        return true;
    }
    std::cerr << fmt::format("ferolan: warning: --skip-existing looks nothing up: {}; every entry "
                             "is sent\n",
                             NO_NAME_HOLDER)
              << std::flush;
    return false;
}

// What --sync asks of the run: nothing without the option. When the plan knows no name holder,
// no entry can be found already mirrored, which is said once.
std::optional<SyncTerms> sync_terms(const Options& options, const MigrationPlan& plan) {
    if (!options.sync) {
        return std::nullopt;
    }
    if (!plan.terms->name_holder()) {
        std::cerr << fmt::format("ferolan: warning: --sync syncs nothing: {}\n", NO_NAME_HOLDER)
                  << std::flush;
    }
    return SyncTerms{options.mirror_interval};
}

// --dry-run: the plan and what `destination` holds on standard output, its warnings on
// standard error. Returns the exit status.
int show_dry_run(const MigrationPlan& plan, const SecretHider& secrets,
                 const Destination& destination, const Continuation* continuation, bool sync) {
    const DryRun dry_run = describe_plan(plan, secrets, destination, continuation, sync);
    // After the records of discovery, which their own thread may still be writing.
    wait_until_logged(logger());
    const int lost = write_standard_output(dry_run.plan);
    std::cerr << dry_run.warnings << std::flush;
    if (lost == 0) {
        return 0;
    }
    // A plan nobody can read fails the run like a lost log; when the log's own records were
    // lost too, `finish_run` says so, once.
    if (write_error(logger()) == 0) {
        throw FatalError(output_lost(lost), LOST_LOG);
    }
    return LOST_LOG;
}

} // namespace

int run(int argc, char** argv) {
    static_cast<void>(logger());
    // The list file is decoded in the character set of the user's locale.
    std::setlocale(LC_CTYPE, "");

    const ParseResult options = parse_command_line(argc, argv);
    if (!options) {
        const ParserExit& exit = options.error();
        std::cout << exit.out << std::flush;
        std::cerr << exit.err << std::flush;
        return exit.status;
    }
    hide_secrets_in_arguments(argc, argv, options->secrets);
    raise_open_file_limit();

    MirrorList mirror_list = listed_entries(*options);
    std::optional<EarlierReport> continued = read_continued_report(*options);
    // The owner is known only after the destination check, unless -g gives it.
    refuse_foreign_report(*options, continued,
                          {.server = reported_server(options->giturl), .owner = options->group});

    // libcurl's global state outlives every transfer: it is released after the pool has gone.
    const CurlGlobal curl;
    const RepositoryCreator creator = RepositoryCreator::for_token(options->giturl, options->token);

    // Opened before discovery, which can take long: an unwritable report must not wait for it.
    std::optional<ReportFile> report;
    if (options->discovery.wanted()) {
        if (options->report && !options->dry_run) {
            open_report(*options, report);
        }
        // Whole before anything is sent: repeats are removed and names planned over the whole
        // list, and a later occurrence can make an entry private.
        add_discovered_repositories(creator.transport(), *options, mirror_list);
        if (mirror_list.urls.empty()) {
            logger().info("Nothing to mirror: GitHub listed no repository that the filters keep");
            return NOTHING_TO_MIRROR;
        }
    }
    if (mirror_list.urls.empty()) {
        logger().info("You must provide at least one github url for mirror");
        return NOTHING_TO_MIRROR;
    }

    MirrorList entries = distinct_entries(std::move(mirror_list));
    const SecretHider secrets = run_secrets(options->secrets, entries.urls);
    if (options->report && !report && !options->dry_run) {
        open_report(*options, report);
    }
    // Before the report is emptied: a refused token or owner leaves the last report as it was.
    // A dry run only shows what the check found, and tries a server out of reach only once.
    const DestinationFindings destination = check_destination_first(
        creator, *options, secrets,
        options->dry_run ? std::chrono::milliseconds(0) : unreachable_retry_time(*options));
    std::optional<std::string> not_checked;
    if (!options->dry_run || destination.verdict == DestinationCheck::Verdict::skipped) {
        act_on_destination(destination);
    } else if (destination.verdict != DestinationCheck::Verdict::ready) {
        not_checked = destination.said;
    }
    const auto draw_interval = [&options]() -> std::chrono::seconds {
        return options->mirror_interval.value_or(std::chrono::hours(draw_mirror_interval_hours()));
    };
    const MigrationPlan plan = plan_migrations(
        std::move(entries), {options->group, options->githubtoken, destination.token_login},
        options->private_mirrors, draw_interval);
    const std::optional<std::string_view> holder = plan.terms->name_holder();
    ReportedRun reported_run{.server = reported_server(options->giturl),
                             .owner = holder ? std::optional<std::string>(*holder) : std::nullopt};
    refuse_foreign_report(*options, continued, reported_run);
    const std::optional<Continuation> continuation =
        continued ? std::optional<Continuation>(plan_continuation(plan, *continued, secrets))
                  : std::nullopt;
    const Continuation* const continuing = continuation ? &*continuation : nullptr;
    if (options->dry_run) {
        // Under --jobs auto, the lookups of a dry run take no more at once than by default.
        const std::size_t lookups =
            options->auto_jobs ? std::min(options->jobs, DEFAULT_JOBS) : options->jobs;
        return show_dry_run(plan, secrets,
                            dry_run_destination(creator, plan, lookups, std::move(not_checked)),
                            continuing, options->sync);
    }

    if (report) {
        ready_report(*report, secrets, std::move(reported_run), *options, continued);
    }
    // Under --jobs auto, the ceiling: as many threads start, and the limit admits fewer.
    const std::size_t jobs = jobs_within_open_file_limit(options->jobs, plan.requests.size());
    // One after the other, so that their warnings keep this order.
    const bool skip_existing = skips_existing(*options, plan);
    const std::optional<SyncTerms> sync = sync_terms(*options, plan);
    MigrationPhase migration(creator, plan, report ? &*report : nullptr, secrets, jobs,
                             skip_existing, settling_times(options->wait),
                             {.quiet = options->quiet, .check = options->check}, continuing, sync,
                             options->auto_jobs);
    return migration.run_to_end();
}

int finish_run(int status) {
    // Checked only now: a lost record must not cut short the migrations in flight.
    if (const int error = write_error(logger()); error != 0) {
        std::cerr << "ferolan: error: " << output_lost(error) << '\n' << std::flush;
        // A lost log says more than entries that did not end done.
        return status == 0 || status == CHECK_FAILED_STATUS ? LOST_LOG : status;
    }
    return status;
}

} // namespace core

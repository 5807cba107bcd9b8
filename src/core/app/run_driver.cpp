// SPDX-License-Identifier: MIT
#include "core/app/run_driver.hpp"

#include "core/app/destination_step.hpp"
#include "core/app/discovery_step.hpp"
#include "core/app/dry_run.hpp"
#include "core/app/migration_phase.hpp"
#include "core/app/migration_plan.hpp"
#include "core/app/name_lookups.hpp"
#include "core/argument_parser.hpp"
#include "core/input/list_file.hpp"
#include "core/input/mirror_list.hpp"
#include "core/net/curl_handle.hpp"
#include "core/repo_creator.hpp"
#include "core/run/report_file.hpp"
#include "core/run/secret_hider.hpp"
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

// Readies the --report file for the first request, which is about to go: hands it the run's
// secrets and empties it only now, so that a run that ended before (a failed discovery, a
// signal while waiting out a rate limit) leaves the last report as it was.
void ready_report(ReportFile& report, const SecretHider& secrets) {
    report.hide_secrets(secrets);
    if (Result<void> emptied = report.truncate(); !emptied) {
        throw FatalError(std::move(emptied).error().message);
    }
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

// --dry-run: the plan and what `destination` holds on standard output, its warnings on
// standard error. Returns the exit status.
int show_dry_run(const MigrationPlan& plan, const SecretHider& secrets,
                 const Destination& destination) {
    const DryRun dry_run = describe_plan(plan, secrets, destination);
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

    std::vector<std::string> file_entries;
    if (options->file && !options->file->empty()) {
        Result<std::vector<std::string>> read = read_list_file(*options->file);
        if (!read) {
            throw FatalError(std::move(read).error().message);
        }
        file_entries = std::move(read).value();
    }
    MirrorList mirror_list = gather_mirror_list(std::move(file_entries), options->urls);

    // libcurl's global state outlives every transfer: it is released after the pool has gone.
    const CurlGlobal curl;
    const RepositoryCreator creator = RepositoryCreator::for_token(options->giturl, options->token);

    // Opened before discovery, which can take long: an unwritable report must not wait for it.
    std::optional<ReportFile> report;
    if (options->discovery.wanted()) {
        if (options->report && !options->dry_run) {
            open_report(*options, report);
        }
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
    if (options->dry_run) {
        return show_dry_run(plan, secrets,
                            dry_run_destination(creator, plan,
                                                options->auto_jobs
                                                    ? std::min(options->jobs, DEFAULT_JOBS)
                                                    : options->jobs,
                                                std::move(not_checked)));
    }

    if (report) {
        ready_report(*report, secrets);
    }
    // Under --jobs auto, the ceiling: as many threads start, and the limit admits fewer.
    const std::size_t jobs = jobs_within_open_file_limit(options->jobs, plan.requests.size());
    MigrationPhase migration(creator, plan, report ? &*report : nullptr, secrets, jobs,
                             skips_existing(*options, plan), settling_times(options->wait),
                             {.quiet = options->quiet, .check = options->check},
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

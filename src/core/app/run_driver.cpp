// SPDX-License-Identifier: MIT
#include "core/app/run_driver.hpp"

#include "core/app/continuation.hpp"
#include "core/app/destination_step.hpp"
#include "core/app/diagnostics.hpp"
#include "core/app/discovery_step.hpp"
#include "core/app/dry_run.hpp"
#include "core/app/migration_phase.hpp"
#include "core/app/migration_plan.hpp"
#include "core/app/mirror_sync.hpp"
#include "core/app/name_lookups.hpp"
#include "core/app/netrc_step.hpp"
#include "core/app/owner_step.hpp"
#include "core/argument_parser.hpp"
#include "core/cli/group_template.hpp"
#include "core/forges/account_address.hpp"
#include "core/input/list_file.hpp"
#include "core/input/mirror_list.hpp"
#include "core/net/curl_handle.hpp"
#include "core/repo_creator.hpp"
#include "core/report/earlier_report.hpp"
#include "core/report/report_file.hpp"
#include "core/report/secret_hider.hpp"
#include "core/util/fatal_error.hpp"
#include "core/util/memory_reserve.hpp"
#include "core/util/process.hpp"
#include "core/util/random_interval.hpp"
#include "core/util/result.hpp"
#include "core/util/text.hpp"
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
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>

namespace core {
namespace {

// What hold_memory_reserve keeps back: address space only, which the system gives back when
// memory runs out, for the destructors and records of a run that then stops.
constexpr std::size_t MEMORY_RESERVE = std::size_t{16} << 20U;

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

// Whether standard output took all of `text`, or the errno with which it failed. Through stdio,
// as the log writes, so that the two keep their order.
Result<void, std::error_code> write_standard_output(std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    }
    return {};
}

// The line that says standard output failed with `error`, for the log or the dry run.
std::string output_lost(std::error_code error) {
    return fmt::format("the log could not be written to standard output: {}",
                       std::strerror(error.value()));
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
    StandardError().warning(fmt::format("the open-file limit ({}) leaves room for {} {} at once, "
                                        "not {}; raise it with ulimit -n",
                                        room->limit, allowed, allowed == 1 ? "request" : "requests",
                                        wanted));
    return allowed;
}

// The --report file, opened without emptying it; nothing without one, or in a dry run.
std::optional<ReportFile> open_report(const Options& options) {
    if (!options.report || options.dry_run) {
        return std::nullopt;
    }
    return value_or_fatal(ReportFile::open(*options.report, options.secrets));
}

// The report to continue from, read before anything else takes time; its warnings said once.
std::optional<EarlierReport> read_continued_report(const Options& options, ReadLock lock) {
    if (!options.continue_from) {
        return std::nullopt;
    }
    const std::string& path = *options.continue_from;
    EarlierReport read = value_or_fatal(read_earlier_report(path, lock));
    if (read.last_line_cut()) {
        StandardError().warning(fmt::format("the last line of {} was cut off by a run that was "
                                            "killed; it is left out",
                                            path));
    }
    if (const std::size_t lines = read.lines_without_run(); lines > 0) {
        StandardError().warning(fmt::format(
            "{} {} of {} {} not say which server and owner {} written for (an older ferolan "
            "wrote {}); {} taken as this run's",
            lines, lines == 1 ? "line" : "lines", path, lines == 1 ? "does" : "do",
            lines == 1 ? "it was" : "they were", lines == 1 ? "it" : "them",
            lines == 1 ? "it is" : "they are"));
    }
    return read;
}

// Ends the run when `report` was written for another server or owner than one of `runs`.
void refuse_foreign_report(const Options& options, const std::optional<EarlierReport>& report,
                           const std::vector<ReportedRun>& runs) {
    if (report) {
        value_or_fatal(check_own_report(*options.continue_from, *report, runs));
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
    value_or_fatal(
        continued && continues_in_place(options)
            ? report.append_after(continued->whole_length(), continued->lacks_final_line_feed())
            : report.truncate());
}

// The entries of the list file (none without -f, or with an empty name) and of -u, in order.
MirrorList listed_entries(const Options& options) {
    std::string file_text;
    if (options.file && !options.file->empty()) {
        file_text = value_or_fatal(read_list_text(*options.file));
    }
    // The entries are copied from the text, which goes when this returns.
    return gather_mirror_list_from_text(file_text, options.urls);
}

// What the dry run shows of the destination: its names looked up, unless `checked` says why
// they are not, or no name holder is known.
NameFindings dry_run_destination(const RepositoryCreator& creator, const MigrationPlan& plan,
                                 std::size_t jobs, const Result<void>& checked) {
    if (!checked) {
        return checked.error();
    }
    if (!plan.name_holders_known()) {
        return Error{std::string(NO_NAME_HOLDER)};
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
    if (plan.name_holders_known()) {
        return true;
    }
    StandardError().warning(
        fmt::format("--skip-existing looks nothing up: {}; every entry is sent", NO_NAME_HOLDER));
    return false;
}

// What --sync asks of the run: nothing without the option. When the plan knows no name holder,
// no entry can be found already mirrored, which is said once.
std::optional<SyncTerms> sync_terms(const Options& options, const MigrationPlan& plan) {
    if (!options.sync) {
        return std::nullopt;
    }
    if (!plan.name_holders_known()) {
        StandardError().warning(fmt::format("--sync syncs nothing: {}", NO_NAME_HOLDER));
    }
    return SyncTerms{options.mirror_interval};
}

// How the migration phase sends `plan`, from the options: the one place they are read for it.
// Its warnings, one after the other, keep this order.
MigrationSettings migration_settings(const RepositoryCreator& creator, const Options& options,
                                     const MigrationPlan& plan,
                                     std::optional<Continuation> continuation) {
    const bool skip_existing = skips_existing(options, plan);
    std::optional<HeldListing> held = listings_for(
        creator, plan,
        lookups_by_holder(plan, skip_existing, continuation ? &*continuation : nullptr));
    // Aggregate initialisation runs in the order written.
    return {.jobs = jobs_within_open_file_limit(options.jobs, plan.requests.size()),
            .auto_jobs = options.auto_jobs,
            .skip_existing = skip_existing,
            .settling = settling_times(options.wait),
            .reporting = {.quiet = options.quiet, .check = options.check},
            .continuation = std::move(continuation),
            .sync = sync_terms(options, plan),
            .held = std::move(held)};
}

// --dry-run: the plan and what `destination` holds on standard output, its warnings on
// standard error. Returns the exit status.
int show_dry_run(const MigrationPlan& plan, const SecretHider& secrets,
                 const NameFindings& destination, const Continuation* continuation, bool sync,
                 std::string owners) {
    // After the records of discovery, which their own thread may still be writing.
    wait_until_logged(logger());
    // Written in pieces as the lines are made: the plan of a long list is never held whole.
    constexpr std::size_t piece = std::size_t{64} * 1024;
    Result<void, std::error_code> shown;
    // The owners first, then the plan.
    std::string pending = std::move(owners);
    std::string warnings =
        show_plan(plan, secrets, destination, continuation, sync, [&](std::string_view line) {
            pending += line;
            if (pending.size() >= piece && shown) {
                shown = write_standard_output(pending);
                pending.clear();
            }
        });
    if (shown) {
        shown = write_standard_output(pending);
    }
    StandardError().write(std::move(warnings));
    if (shown) {
        return 0;
    }
    // A plan nobody can read fails the run like a lost log; when the log's own records were
    // lost too, `finish_run` says so, once.
    if (log_written(logger())) {
        throw FatalError(output_lost(shown.error()), LOST_LOG);
    }
    return LOST_LOG;
}

// Whether every --account and --starred value names a GitHub account.
bool only_github_accounts(const DiscoveryOptions& discovery) {
    const auto on_github = [](const std::string& value) { return !is_account_address(value); };
    return std::ranges::all_of(discovery.accounts, on_github) &&
           std::ranges::all_of(discovery.starred, on_github);
}

// What the run has gathered before it plans.
struct Gathered {
    // Distinct, in list order.
    MirrorList entries;
    // The report --continue reads.
    std::optional<EarlierReport> continued;
    // The --report file, opened but not yet emptied.
    std::optional<ReportFile> report;
};

// The first step: the entries of the list file, -u and the discovery, freed of repeats, the
// report to continue (refused when written for another server) and the report file. Nothing,
// once the log has said why, when no entry is left to mirror.
std::optional<Gathered> gather(const RepositoryCreator& creator, const Options& options) {
    MirrorList list = listed_entries(options);
    // Continuing in place, the report is held before it is read, so that no other run writes it
    // in between.
    std::optional<ReportFile> report =
        continues_in_place(options) ? open_report(options) : std::nullopt;
    std::optional<EarlierReport> continued =
        read_continued_report(options, report ? ReadLock::held_by_this_run : ReadLock::shared);
    // The owner is known only after the destination check, unless -g gives it (not one of
    // {owner}, known only after discovery).
    refuse_foreign_report(
        options, continued,
        {{.server = reported_server(options.giturl),
          .owner =
              holds_owner_placeholder(options.group.value_or("")) ? std::nullopt : options.group}});
    if (list.empty() && !options.discovery.wanted()) {
        logger().info("You must provide at least one github url for mirror");
        return std::nullopt;
    }
    // Before discovery, which can take long: an unwritable report must not wait for it.
    if (!report) {
        report = open_report(options);
    }
    if (options.discovery.wanted()) {
        // Whole before anything is sent: repeats are removed and names planned over the whole
        // list, and a later occurrence can make an entry private.
        add_discovered_repositories(creator.transport(), options, list);
        if (list.empty()) {
            logger().info(only_github_accounts(options.discovery)
                              ? "Nothing to mirror: GitHub listed no repository that the filters "
                                "keep"
                              : "Nothing to mirror: the forges listed no repository that the "
                                "filters keep");
            return std::nullopt;
        }
    }
    return Gathered{.entries = distinct_entries(std::move(list)),
                    .continued = std::move(continued),
                    .report = std::move(report)};
}

// The plan and what it is sent with.
struct Planned {
    SecretHider secrets;
    MigrationPlan plan;
    // Whom the report's lines say they were written for.
    ReportedRun reported_run;
    std::optional<Continuation> continuation;
    // Whether a dry run may look the destination up, or why it may not.
    Result<void> destination_checked;
    // What the check found of the run's owners, and the dry run's lines about them.
    DestinationFindings destination;
};

// The second step: the check before sending, the plan of `gathered`'s entries (which move into
// it) and, with --continue, what becomes of each entry the earlier report names.
Planned check_and_plan(const RepositoryCreator& creator, const Options& options,
                       Gathered& gathered) {
    SecretHider secrets =
        run_secrets_from_passwords(options.secrets, url_passwords(gathered.entries));
    const AccountOwners account_owners_of_run = account_owners(options, gathered.entries);
    // Before the report is emptied: a refused token or owner leaves the last report as it was.
    // A dry run only shows what the check found, and tries a server out of reach only once.
    DestinationFindings destination = check_destination_first(
        creator, options, secrets,
        options.dry_run ? std::chrono::milliseconds(0) : unreachable_retry_time(options),
        run_owners(options, gathered.entries, account_owners_of_run));
    Result<void> destination_checked;
    if (!options.dry_run || destination.verdict == DestinationCheck::Verdict::skipped) {
        act_on_destination(destination);
    } else if (destination.verdict != DestinationCheck::Verdict::ready) {
        destination_checked = Error{destination.said.value_or("")};
    }
    const auto draw_interval = [&options]() -> std::chrono::seconds {
        return options.mirror_interval.value_or(std::chrono::hours(draw_mirror_interval_hours()));
    };
    MigrationPlan plan = plan_migrations(
        std::move(gathered.entries),
        // With {owner}, the entries of no account go to the token's user.
        {.owner =
             holds_owner_placeholder(options.group.value_or("")) ? std::nullopt : options.group,
         .source_token = options.githubtoken,
         .token_login = destination.token_login,
         .interval_given = options.mirror_interval.has_value(),
         .leftovers = {.keep = options.keep_leftovers, .age = options.leftover_age}},
        options.private_mirrors, draw_interval, account_owners_of_run, options.host_tokens);
    const std::optional<std::string_view> holder = plan.terms->name_holder();
    ReportedRun reported_run{.server = reported_server(options.giturl),
                             .owner = holder ? std::optional<std::string>(*holder) : std::nullopt};
    std::vector<ReportedRun> owners_run{reported_run};
    for (const std::string_view owner : plan.name_holders()) {
        if (!holder || !equal_ignoring_case(owner, *holder)) {
            owners_run.push_back({.server = reported_run.server, .owner = std::string(owner)});
        }
    }
    refuse_foreign_report(options, gathered.continued, owners_run);
    std::optional<Continuation> continuation;
    if (gathered.continued) {
        continuation = plan_continuation(plan, *gathered.continued, secrets);
    }
    return {.secrets = std::move(secrets),
            .plan = std::move(plan),
            .reported_run = std::move(reported_run),
            .continuation = std::move(continuation),
            .destination_checked = std::move(destination_checked),
            .destination = std::move(destination)};
}

// The last step: the dry run, or the report readied and the plan sent. Returns the exit status.
int execute(const RepositoryCreator& creator, const Options& options, Gathered& gathered,
            Planned& planned) {
    if (options.dry_run) {
        // Under --jobs auto, the lookups of a dry run take no more at once than by default.
        const std::size_t lookups =
            options.auto_jobs ? std::min(options.jobs, DEFAULT_JOBS) : options.jobs;
        return show_dry_run(
            planned.plan, planned.secrets,
            dry_run_destination(creator, planned.plan, lookups, planned.destination_checked),
            planned.continuation ? &*planned.continuation : nullptr, options.sync,
            describe_owners(options, planned.destination, planned.plan, planned.secrets));
    }
    // Every owner the run sends to, and what becomes of it, before any is made.
    if (!options.quiet) {
        const std::string owners = describe_owners(options, planned.destination, planned.plan,
                                                   planned.secrets, OwnerTense::will);
        for (std::string_view rest = owners; !rest.empty();) {
            const std::size_t end = rest.find('\n');
            logger().info(std::string(rest.substr(0, end)));
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        }
    }
    // Before the report is emptied: a refused creation leaves the last report as it was.
    create_missing_owners(creator, options, planned.plan, planned.destination.missing_owners,
                          planned.secrets);
    if (gathered.report) {
        ready_report(*gathered.report, planned.secrets, std::move(planned.reported_run), options,
                     gathered.continued);
    }
    MigrationPhase migration(
        creator, planned.plan, gathered.report ? &*gathered.report : nullptr, planned.secrets,
        migration_settings(creator, options, planned.plan, std::move(planned.continuation)));
    return migration.run_to_end();
}

} // namespace

int run(int argc, char** argv) {
    // Room for the way out should memory run out, taken before any thread starts.
    static_cast<void>(hold_memory_reserve(MEMORY_RESERVE));
    static_cast<void>(logger());
    // The list file is decoded in the character set of the user's locale.
    std::setlocale(LC_CTYPE, "");

    ParseResult options = parse_command_line(argc, argv);
    if (!options) {
        const ParserExit& exit = options.error();
        std::cout << exit.out << std::flush;
        std::cerr << exit.err << std::flush;
        return exit.status;
    }
    hide_secrets_in_arguments(argc, argv, options->secrets);
    // Read once, before anything is sent: a netrc file that cannot be taken ends the run here.
    settle_source_tokens(*options);
    raise_open_file_limit();

    // libcurl's global state outlives every transfer: it is released after the pool has gone.
    const CurlGlobal curl;
    const RepositoryCreator creator = RepositoryCreator::for_token(options->giturl, options->token);

    std::optional<Gathered> gathered = gather(creator, *options);
    if (!gathered) {
        return NOTHING_TO_MIRROR;
    }
    Planned planned = check_and_plan(creator, *options, *gathered);
    return execute(creator, *options, *gathered, planned);
}

int finish_run(int status) {
    // Checked only now: a lost record must not cut short the migrations in flight.
    if (const Result<void, std::error_code> written = log_written(logger()); !written) {
        StandardError().error(output_lost(written.error()));
        // A lost log says more than entries that did not end done.
        return status == 0 || status == CHECK_FAILED_STATUS ? LOST_LOG : status;
    }
    return status;
}

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/run_driver.hpp"

#include "core/argument_parser.hpp"
#include "core/curl_handle.hpp"
#include "core/discovery_step.hpp"
#include "core/dry_run.hpp"
#include "core/list_file.hpp"
#include "core/mirror_list.hpp"
#include "core/process.hpp"
#include "core/random_interval.hpp"
#include "core/repo_creator.hpp"
#include "core/report_file.hpp"
#include "core/run_ledger.hpp"
#include "core/stop_signals.hpp"
#include "core/utils.hpp"
#include "core/worker_pool.hpp"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stop_token>

#include <fmt/format.h>
#include <spdlog/logger.h>

namespace core {
namespace {

// Exit status of a run that Gitea refused as a whole.
constexpr int REFUSED_RUN = 1;
// Exit status after a signal: 128 + its number, as the shell reports a process it ended.
constexpr int AFTER_SIGNAL = 128;
// Exit status of a run whose log could not be written, unless it already failed otherwise.
constexpr int LOST_LOG = 1;

// The options after a usage error or the help have ended the run, or nothing.
std::optional<Options> parse_command_line(int argc, char** argv, int& status) {
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    const auto variable = [](std::string_view name) -> std::optional<std::string> {
        const char* const value = std::getenv(std::string(name).c_str());
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    ParseResult parsed = create_parser().parse(
        arguments, {variable("GITEA_TOKEN"), variable(GITHUB_TOKEN_VARIABLE)});
    if (const auto* exit = std::get_if<ParserExit>(&parsed)) {
        std::cout << exit->out << std::flush;
        std::cerr << exit->err << std::flush;
        status = exit->status;
        return std::nullopt;
    }
    return std::get<Options>(std::move(parsed));
}

void write_summary(const Tally& tally) {
    std::cerr << format_summary(tally) << std::flush;
}

// The status of a run that went through to its end.
int final_status(const RunLedger& ledger, const StopSignals& signals, const ReportFile* report) {
    if (report != nullptr && !report->failure().empty()) {
        std::cerr << fmt::format("ferolan: error: cannot write report file '{}': {}\n",
                                 report->path(), report->failure())
                  << std::flush;
    }
    if (signals.last() != 0) {
        return AFTER_SIGNAL + signals.last();
    }
    if (ledger.refusal() || (report != nullptr && !report->failure().empty())) {
        return REFUSED_RUN;
    }
    return 0;
}

// Sends one migration request per entry, at most `jobs` at a time, and reports progress until
// all have ended, the run is refused, or a signal stops it; then writes the summary. Returns
// the exit status. Everything the workers use is made here or by the caller, before the pool,
// and outlives it: the pool is gone before this returns.
int mirror_entries(const RepositoryCreator& creator, const MirrorList& entries,
                   const Options& options, ReportFile* report) {
    RunLedger ledger(entries.urls, report, options.group.has_value());
    std::stop_source stop;
    // First signal: start nothing more and let the requests in flight end. Second: end now,
    // counting those still in flight as unknown.
    const StopSignals signals([&](int signal, int count) {
        if (count == 1) {
            stop.request_stop();
            const std::size_t in_flight = ledger.in_flight();
            std::cerr << fmt::format("ferolan: stopping: waiting for {} {} in flight; interrupt "
                                     "again to leave them\n",
                                     in_flight, in_flight == 1 ? "request" : "requests")
                      << std::flush;
            return;
        }
        write_summary(ledger.close(true));
        std::_Exit(AFTER_SIGNAL + signal);
    });
    WorkerPool pool(
        entries.urls.size(), options.jobs,
        [&](std::size_t index) {
            ledger.begin(index);
            const MirrorTerms terms = mirror_terms(entries.origins[index], options.private_mirrors);
            if (ledger.record(index,
                              creator.create_repository_mirror(
                                  entries.urls[index], options.group,
                                  terms.send_github_token ? options.githubtoken : std::nullopt,
                                  terms.private_mirror))) {
                stop.request_stop();
            }
        },
        [&] {
            if (const auto refusal = ledger.refusal()) {
                logger().error(refusal_record(*refusal, ledger.not_started()));
            }
        },
        stop.get_token());
    if (pool.threads() == 0) {
        std::cerr << "ferolan: error: the system refused to start a worker thread ("
                  << pool.refusal().message() << "); nothing was sent\n"
                  << std::flush;
        return 1;
    }
    threads_ready_statistic(pool);
    pool.wait();
    write_summary(ledger.close(false));
    return final_status(ledger, signals, report);
}

// Opens the --report file in `report`, without emptying it; false after saying on standard error
// why it cannot.
bool open_report(const Options& options, std::optional<ReportFile>& report) {
    try {
        report.emplace(*options.report, options.secrets);
        return true;
    } catch (const ReportFileError& error) {
        std::cerr << "ferolan: error: " << error.what() << '\n' << std::flush;
        return false;
    }
}

// Empties the --report file; false after saying on standard error why it cannot.
bool empty_report(ReportFile& report) {
    try {
        report.truncate();
        return true;
    } catch (const ReportFileError& error) {
        std::cerr << "ferolan: error: " << error.what() << '\n' << std::flush;
        return false;
    }
}

// The whole run; `run` adds the check of its log.
int perform_run(int argc, char** argv) {
    static_cast<void>(logger());
    // The list file is decoded in the character set of the user's locale.
    std::setlocale(LC_CTYPE, "");

    int status = 0;
    const std::optional<Options> options = parse_command_line(argc, argv, status);
    if (!options) {
        return status;
    }
    hide_secrets_in_arguments(argc, argv, options->secrets);
    raise_open_file_limit();

    std::vector<std::string> file_entries;
    if (options->file && !options->file->empty()) {
        try {
            file_entries = read_list_file(*options->file);
        } catch (const ListFileError& error) {
            std::cerr << "ferolan: error: " << error.what() << '\n' << std::flush;
            return 1;
        }
    }
    MirrorList mirror_list = gather_mirror_list(std::move(file_entries), options->urls);

    // libcurl's global state outlives every transfer: it is released after the pool has gone.
    const CurlGlobal curl;
    const RepositoryCreator creator(options->giturl,
                                    Headers{{"Authorization", "token " + options->token}});

    // Opened before discovery, which can take long: an unwritable report must not wait for it.
    std::optional<ReportFile> report;
    if (options->discovery.wanted()) {
        if (options->report && !options->dry_run && !open_report(*options, report)) {
            return 1;
        }
        if (!add_discovered_repositories(creator.transport(), *options, mirror_list)) {
            return 1;
        }
        if (mirror_list.urls.empty()) {
            logger().info("Nothing to mirror: GitHub listed no repository that the filters keep");
            return 1;
        }
    }
    if (mirror_list.urls.empty()) {
        logger().info("You must provide at least one github url for mirror");
        return 1;
    }

    const MirrorList entries = distinct_entries(std::move(mirror_list));
    if (options->dry_run) {
        const DryRun dry_run = plan_dry_run(entries, options->group, options->private_mirrors,
                                            &draw_mirror_interval_hours);
        std::cout << dry_run.plan << std::flush;
        std::cerr << dry_run.warnings << std::flush;
        return 0;
    }

    if (options->report && !report && !open_report(*options, report)) {
        return 1;
    }
    // Only now, as the first request is about to go: a run that ended before it (a failed
    // discovery, a signal while waiting out a rate limit) leaves the last report as it was.
    if (report && !empty_report(*report)) {
        return 1;
    }
    return mirror_entries(creator, entries, *options, report ? &*report : nullptr);
}

} // namespace

int run(int argc, char** argv) {
    const int status = perform_run(argc, argv);
    // Checked only now: a lost record must not cut short the migrations in flight.
    if (const int error = write_error(logger()); error != 0) {
        std::cerr << fmt::format("ferolan: error: the log could not be written to standard "
                                 "output: {}\n",
                                 std::strerror(error))
                  << std::flush;
        return status == 0 ? LOST_LOG : status;
    }
    return status;
}

} // namespace core

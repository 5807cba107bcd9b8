// SPDX-License-Identifier: MIT
#include "core/app/run_driver.hpp"

#include "core/app/discovery_step.hpp"
#include "core/app/dry_run.hpp"
#include "core/app/run_ledger.hpp"
#include "core/argument_parser.hpp"
#include "core/input/list_file.hpp"
#include "core/input/mirror_list.hpp"
#include "core/net/curl_handle.hpp"
#include "core/repo_creator.hpp"
#include "core/run/output_thread.hpp"
#include "core/run/report_file.hpp"
#include "core/run/secret_hider.hpp"
#include "core/run/stop_signals.hpp"
#include "core/run/worker_pool.hpp"
#include "core/util/process.hpp"
#include "core/util/random_interval.hpp"
#include "core/util/result.hpp"
#include "core/utils.hpp"

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <stop_token>
#include <string_view>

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
    if (!parsed) {
        const ParserExit& exit = parsed.error();
        std::cout << exit.out << std::flush;
        std::cerr << exit.err << std::flush;
        status = exit.status;
        return std::nullopt;
    }
    return std::move(parsed).value();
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

// Writes the one line of an error that ends the run to standard error.
void say_error(std::string_view what) {
    std::cerr << "ferolan: error: " << what << '\n' << std::flush;
}

void say_output_lost(int error) {
    say_error(
        fmt::format("the log could not be written to standard output: {}", std::strerror(error)));
}

// How long a second signal lets the summary and the queued log and report lines be written
// before the process ends: outputs whose reader has stalled must not keep it alive.
constexpr auto LAST_WORDS = std::chrono::milliseconds(600);

// The summary, or, when memory does not suffice to write it, a line that says so.
std::string summary_text(const std::optional<Tally>& tally, const SecretHider& secrets) noexcept {
    if (!tally) {
        return {};
    }
    try {
        return format_summary(*tally, secrets);
    } catch (const std::bad_alloc&) {
        return "Summary: ferolan ran out of memory writing the summary; the report lists every "
               "entry\n";
    }
}

// Writes `text` to standard error on `writer`'s thread, so that the caller never waits for it.
void post_error_text(OutputThread& writer, std::string text) noexcept {
    if (text.empty()) {
        return;
    }
    try {
        static_cast<void>(writer.post([text = std::move(text)] {
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fflush(stderr);
        }));
    } catch (const std::bad_alloc&) {
        // Lost, as a line on a full disk would be; the exit status still tells.
    }
}

// The status of a run that went through to its end, and the errors that explain it.
int final_status(const RunLedger& ledger, const StopSignals& signals, const ReportFile* report,
                 OutputThread& errors) {
    const bool report_failed = report != nullptr && report->failure().has_value();
    if (report_failed) {
        post_error_text(errors, fmt::format("ferolan: error: cannot write report file '{}': {}\n",
                                            report->path(), *report->failure()));
    }
    const bool out_of_memory = ledger.ran_out_of_memory();
    if (out_of_memory) {
        post_error_text(errors, "ferolan: error: the run ran out of memory and was stopped; the "
                                "entries not yet sent were not started\n");
    }
    if (signals.last() != 0) {
        return AFTER_SIGNAL + signals.last();
    }
    if (ledger.refusal() || out_of_memory || report_failed) {
        return REFUSED_RUN;
    }
    return 0;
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

// Sends one migration request per entry, at most `jobs` at a time, and reports progress until
// all have ended, the run is refused, or a signal stops it; then writes the summary. Returns
// the exit status. Everything the workers use is made here or by the caller, before the pool,
// and outlives it: the pool is gone before this returns.
int mirror_entries(const RepositoryCreator& creator, const MirrorList& entries,
                   const Options& options, std::size_t jobs, ReportFile* report,
                   const SecretHider& secrets) {
    std::stop_source stop;
    // Standard error, written on a thread of its own like the log and the report: the signal
    // thread must never wait for an output whose reader has stalled.
    OutputThread errors;
    RunLedger ledger(entries.urls, report, options.group.has_value(), stop);
    // First signal: start nothing more and let the requests in flight end. Second: end now,
    // counting those still in flight as unknown; whatever the outputs do, within a moment.
    const StopSignals signals([&](int signal, int count) {
        if (count == 1) {
            stop.request_stop();
            const std::size_t in_flight = ledger.in_flight();
            post_error_text(errors,
                            fmt::format("ferolan: stopping: waiting for {} {} in flight; "
                                        "interrupt again to leave them\n",
                                        in_flight, in_flight == 1 ? "request" : "requests"));
            return;
        }
        const auto deadline = OutputThread::Clock::now() + LAST_WORDS;
        // When the run has closed its books, its summary is on its way already.
        post_error_text(errors, summary_text(ledger.close(true), secrets));
        errors.wait_until_idle(deadline);
        wait_until_logged(logger(), deadline);
        ledger.wait_until_reported(deadline);
        std::_Exit(AFTER_SIGNAL + signal);
    });
    WorkerPool pool(
        entries.urls.size(), jobs,
        [&](std::size_t index) {
            ledger.begin(index);
            const MirrorTerms terms = mirror_terms(entries.origins[index], options.private_mirrors);
            // Hidden before it is recorded, so the log, the report and the summary get it clean.
            ledger.record(index, secrets.hide(creator.create_repository_mirror(
                                     entries.urls[index], options.group,
                                     terms.send_github_token ? options.githubtoken : std::nullopt,
                                     terms.private_mirror)));
        },
        [&] {
            if (const auto refusal = ledger.refusal()) {
                logger().error(refusal_record(*refusal, ledger.not_started()));
            }
        },
        stop.get_token());
    if (pool.threads() == 0) {
        say_error(fmt::format("the system refused to start a worker thread ({}); nothing was sent",
                              pool.start_failure().message()));
        return 1;
    }
    threads_ready_statistic(pool, stop.get_token());
    pool.wait();
    // The summary comes after the log; a second signal meanwhile writes it from what is known.
    wait_until_logged(logger());
    std::optional<Tally> tally = ledger.close(false);
    // Read once its thread has written every line: the summary must not point at a report
    // that is incomplete.
    ledger.wait_until_reported();
    if (tally && report != nullptr) {
        tally->report_failure = report->failure().value_or("");
    }
    post_error_text(errors, summary_text(tally, secrets));
    const int status = final_status(ledger, signals, report, errors);
    errors.wait_until_idle();
    return status;
}

// Opens the --report file in `report`, without emptying it; false after saying on standard error
// why it cannot.
bool open_report(const Options& options, std::optional<ReportFile>& report) {
    Result<ReportFile> opened = ReportFile::open(*options.report, options.secrets);
    if (!opened) {
        say_error(opened.error().message);
        return false;
    }
    report.emplace(std::move(opened).value());
    return true;
}

// Readies the --report file for the first request, which is about to go: hands it the run's
// secrets and empties it only now, so that a run that ended before (a failed discovery, a
// signal while waiting out a rate limit) leaves the last report as it was. False after saying
// on standard error why it cannot be emptied.
bool ready_report(ReportFile& report, const SecretHider& secrets) {
    report.hide_secrets(secrets);
    if (const Result<void> emptied = report.truncate(); !emptied) {
        say_error(emptied.error().message);
        return false;
    }
    return true;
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
        Result<std::vector<std::string>> read = read_list_file(*options->file);
        if (!read) {
            say_error(read.error().message);
            return 1;
        }
        file_entries = std::move(read).value();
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
    const SecretHider secrets = run_secrets(options->secrets, entries.urls);
    if (options->dry_run) {
        const DryRun dry_run = plan_dry_run(entries, options->group, options->private_mirrors,
                                            &draw_mirror_interval_hours, secrets);
        // After the records of discovery, which their own thread may still be writing.
        wait_until_logged(logger());
        const int lost = write_standard_output(dry_run.plan);
        std::cerr << dry_run.warnings << std::flush;
        // A plan nobody can read fails the run like a lost log; when the log's own records were
        // lost too, `run` says so, once.
        if (lost != 0 && write_error(logger()) == 0) {
            say_output_lost(lost);
        }
        return lost != 0 ? LOST_LOG : 0;
    }

    if (options->report && !report && !open_report(*options, report)) {
        return 1;
    }
    if (report && !ready_report(*report, secrets)) {
        return 1;
    }
    const std::size_t jobs = jobs_within_open_file_limit(options->jobs, entries.urls.size());
    return mirror_entries(creator, entries, *options, jobs, report ? &*report : nullptr, secrets);
}

} // namespace

int run(int argc, char** argv) {
    const int status = perform_run(argc, argv);
    // Checked only now: a lost record must not cut short the migrations in flight.
    if (const int error = write_error(logger()); error != 0) {
        say_output_lost(error);
        return status == 0 ? LOST_LOG : status;
    }
    return status;
}

} // namespace core

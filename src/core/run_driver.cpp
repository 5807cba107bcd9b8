// SPDX-License-Identifier: MIT
#include "core/run_driver.hpp"

#include "core/argument_parser.hpp"
#include "core/curl_handle.hpp"
#include "core/list_file.hpp"
#include "core/mirror_list.hpp"
#include "core/outcome.hpp"
#include "core/process.hpp"
#include "core/repo_creator.hpp"
#include "core/utils.hpp"
#include "core/worker_pool.hpp"

#include <clocale>
#include <iostream>

#include <spdlog/logger.h>

namespace core {
namespace {

// The options after a usage error or the help have ended the run, or nothing.
std::optional<Options> parse_command_line(int argc, char** argv, int& status) {
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    ParseResult parsed = create_parser().parse(arguments);
    if (const auto* exit = std::get_if<ParserExit>(&parsed)) {
        std::cout << exit->out << std::flush;
        std::cerr << exit->err << std::flush;
        status = exit->status;
        return std::nullopt;
    }
    return std::get<Options>(std::move(parsed));
}

// Sends one migration request per entry, at most `jobs` at a time, logs each outcome as it
// comes and reports progress until all have ended. Returns the outcomes in list order. When
// the system would not start a single worker thread, says so and returns nothing. `creator`
// and `options` outlive the workers: the pool is gone before this returns.
std::optional<std::vector<Outcome>> mirror_entries(const RepositoryCreator& creator,
                                                   const std::vector<std::string>& entries,
                                                   const Options& options) {
    std::vector<Outcome> outcomes(entries.size());
    // Each worker writes only the slots of the entries it took; the pool's end publishes them.
    WorkerPool pool(entries.size(), options.jobs, [&](std::size_t index) {
        outcomes[index] =
            creator.create_repository_mirror(entries[index], options.group, options.githubtoken);
        log_outcome(outcomes[index]);
    });
    if (pool.threads() == 0) {
        std::cerr << "ferolan: error: the system refused to start a worker thread ("
                  << pool.refusal().message() << "); nothing was sent\n"
                  << std::flush;
        return std::nullopt;
    }
    threads_ready_statistic(pool);
    pool.wait();
    return outcomes;
}

} // namespace

int run(int argc, char** argv) {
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
    std::vector<std::string> mirror_list =
        gather_mirror_list(std::move(file_entries), options->urls);

    // libcurl's global state outlives every transfer: it is released after the pool has gone.
    const CurlGlobal curl;
    const RepositoryCreator creator(options->giturl,
                                    Headers{{"Authorization", "token " + options->token}});

    if (mirror_list.empty()) {
        logger().info("You must provide at least one github url for mirror");
        return 1;
    }

    const std::vector<std::string> entries = distinct_entries(std::move(mirror_list));
    return mirror_entries(creator, entries, *options) ? 0 : 1;
}

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/run_driver.hpp"

#include "core/argument_parser.hpp"
#include "core/curl_handle.hpp"
#include "core/list_file.hpp"
#include "core/mirror_list.hpp"
#include "core/process.hpp"
#include "core/repo_creator.hpp"
#include "core/utils.hpp"

#include <chrono>
#include <clocale>
#include <cstring>
#include <iostream>
#include <semaphore>
#include <thread>

#include <fmt/format.h>

namespace core {
namespace {

constexpr std::chrono::milliseconds REFUSED_THREAD_POLL{20};
// How often a thread is asked for again while none of ours runs that could make room.
constexpr int IDLE_START_ATTEMPTS = 5;
constexpr std::chrono::milliseconds IDLE_START_BACKOFF{50};

std::size_t count_running(const WorkerList& workers) {
    std::size_t running = 0;
    for (const auto& worker : workers) {
        if (worker->is_running()) {
            ++running;
        }
    }
    return running;
}

// Joins the workers whose jobs have ended and returns how many. A finished thread keeps its
// stack mapped until it is joined, so when the system refuses a thread for want of memory or
// mappings, only joining makes room.
std::size_t join_finished(const WorkerList& workers) {
    std::size_t joined = 0;
    for (const auto& worker : workers) {
        if (!worker->is_running() && worker->joinable()) {
            worker->join();
            ++joined;
        }
    }
    return joined;
}

// Blocks until fewer of `workers` run than do now; false when none runs at all.
bool wait_for_room(const WorkerList& workers) {
    const std::size_t running = count_running(workers);
    if (running == 0) {
        return false;
    }
    while (count_running(workers) >= running) {
        std::this_thread::sleep_for(REFUSED_THREAD_POLL);
    }
    return true;
}

// A job that holds one of the `in_flight` permits for the length of its request. Workers all
// start at once, but Gitea clones inside each migration request, so the server sees at most
// as many clones at a time as there are permits.
Worker::Job bounded_job(const RepositoryCreator& creator, std::counting_semaphore<>& in_flight,
                        const std::string& url, const std::optional<std::string>& group,
                        const std::optional<std::string>& github_token) {
    return [&creator, &in_flight, &url, &group, &github_token] {
        in_flight.acquire();
        creator.create_repository_mirror(url, group, github_token);
        in_flight.release();
    };
}

} // namespace

WorkerList start_workers(const std::vector<std::string>& entries,
                         const std::function<Worker::Job(const std::string&)>& make_job,
                         const WorkerStarter& starter) {
    WorkerList workers;
    workers.reserve(entries.size());
    for (const std::string& entry : entries) {
        auto worker = std::make_unique<Worker>(make_job(entry));
        int idle_attempts = 0;
        for (;;) {
            const int error = starter(*worker);
            if (error == 0) {
                workers.push_back(std::move(worker));
                break;
            }
            if (join_finished(workers) > 0 || wait_for_room(workers)) {
                continue;
            }
            if (idle_attempts < IDLE_START_ATTEMPTS) {
                std::this_thread::sleep_for(IDLE_START_BACKOFF * (1 << idle_attempts));
                ++idle_attempts;
                continue;
            }
            logger().error(fmt::format("Cant create {} project. Reason: the system refused to "
                                       "start a thread for it: {}",
                                       repository_name(entry), std::strerror(error)));
            break;
        }
    }
    return workers;
}

int run(int argc, char** argv) {
    static_cast<void>(logger());
    // The list file is decoded in the character set of the user's locale.
    std::setlocale(LC_CTYPE, "");

    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    const ParseResult parsed = create_parser().parse(arguments);
    if (const auto* exit = std::get_if<ParserExit>(&parsed)) {
        std::cout << exit->out << std::flush;
        std::cerr << exit->err << std::flush;
        return exit->status;
    }
    const Options& options = std::get<Options>(parsed);
    hide_secrets_in_arguments(argc, argv, options.secrets);
    raise_open_file_limit();

    std::vector<std::string> file_entries;
    if (options.file && !options.file->empty()) {
        try {
            file_entries = read_list_file(*options.file);
        } catch (const ListFileError& error) {
            std::cerr << "ferolan: error: " << error.what() << '\n' << std::flush;
            return 1;
        }
    }
    const std::vector<std::string> mirror_list =
        gather_mirror_list(std::move(file_entries), options.urls);

    const CurlGlobal curl;
    const RepositoryCreator creator(options.giturl,
                                    Headers{{"Authorization", "token " + options.token}});

    if (mirror_list.empty()) {
        logger().info("You must provide at least one github url for mirror");
        return 1;
    }

    const std::vector<std::string> entries = distinct_entries(mirror_list);
    std::counting_semaphore<> in_flight(static_cast<std::ptrdiff_t>(options.jobs));
    const WorkerList workers = start_workers(
        entries,
        [&](const std::string& url) {
            return bounded_job(creator, in_flight, url, options.group, options.githubtoken);
        },
        [](Worker& worker) { return worker.start(); });
    if (!workers.empty()) {
        threads_ready_statistic(workers);
    }
    return 0;
}

} // namespace core

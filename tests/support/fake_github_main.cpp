// SPDX-License-Identifier: MIT
// fake-github: runs testsupport::FakeGitHub on its own for the benchmarks, with one
// organisation of many public repositories.
#include "tests/support/atomic_file.hpp"
#include "tests/support/fake_github.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace {

// Turns the command line into server options, fills one FakeGitHub with an organisation's
// repositories and serves it until a stop signal arrives. The signals are blocked before the
// server starts, then the port is published and the main thread sleeps in sigwait. After stop(),
// summary() can turn the request log into a JSON record. Bad arguments exit with 2, a caught
// exception with 1, both with a message on stderr.
constexpr std::string_view kUsage =
    "usage: fake-github [--organisation NAME] [--repositories N] [--latency-ms MS]\n"
    "                   [--threads N] [--no-last-links] [--port-file PATH] [--record PATH]\n"
    "Serves GitHub's listings of one organisation of N public repositories (r00000, r00001, …)\n"
    "on 127.0.0.1 (kernel-chosen port), each reply MS milliseconds late, until SIGTERM/SIGINT.\n";

[[noreturn]] void usage_error(const std::string& message) {
    std::cerr << "fake-github: " << message << '\n' << kUsage;
    std::exit(2);
}

// atoi gives 0 for text that starts with no number, so a result of 0 is accepted only when the
// text is exactly "0": "abc" and "-5" end in usage_error(), while "0" passes, for example as no
// latency.
int positive(const std::string& option, const std::string& text) {
    const int value = std::atoi(text.c_str());
    if (value <= 0 && text != "0") {
        usage_error(option + " needs a number");
    }
    return value;
}

nlohmann::json summary(const testsupport::FakeGitHub& server) {
    std::size_t most_in_flight = 0;
    nlohmann::json requests = nlohmann::json::array();
    for (const auto& r : server.requests()) {
        most_in_flight = std::max(most_in_flight, r.in_flight_at_arrival);
        requests.push_back({{"index", r.index},
                            {"target", r.target},
                            {"status", r.status},
                            {"in_flight_at_arrival", r.in_flight_at_arrival},
                            {"arrived", r.arrived.epoch_seconds()}});
    }
    // The braces are evaluated left to right, so size() is read before the array is moved away;
    // the count must stay ahead of the move.
    return {{"request_count", requests.size()},
            {"max_in_flight", most_in_flight},
            {"requests", std::move(requests)}};
}

} // namespace

int main(int argc, char** argv) {
    testsupport::FakeGitHub::Options options;
    std::string organisation = "big";
    int repositories = 10'000;
    std::filesystem::path port_file;
    std::filesystem::path record_file;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Steps i onto the value, so the loop's next round starts at the option after it. `a`
        // still refers to the option's own text, which the error messages need.
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                usage_error(a + " needs a value");
            }
            return args[++i];
        };
        if (a == "--organisation") {
            organisation = value();
        } else if (a == "--repositories") {
            repositories = positive(a, value());
        } else if (a == "--latency-ms") {
            options.latency = std::chrono::milliseconds(positive(a, value()));
        } else if (a == "--threads") {
            options.worker_threads = positive(a, value());
        } else if (a == "--no-last-links") {
            options.last_links = false;
        } else if (a == "--port-file") {
            port_file = value();
        } else if (a == "--record") {
            record_file = value();
        } else if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        } else {
            usage_error("unknown argument " + a);
        }
    }
    // Enough for a few listings of 10,000 within the default window.
    options.anonymous_limit = 100'000;

    // Blocked before any thread exists, so every server thread inherits the mask and only
    // sigwait below receives these signals.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        testsupport::FakeGitHub server(options);
        server.add_organisation(organisation);
        for (int i = 0; i < repositories; ++i) {
            // Padded to at least five digits: 7 becomes r00007, and name order matches number
            // order up to r99999.
            server.add_repository(organisation, fmt::format("r{:05}", i));
        }
        server.start();
        // Written only after start() and with the repositories in place, so a script waiting for
        // this file finds a server that accepts connections and has its full listing.
        if (!port_file.empty()) {
            testsupport::write_atomically(port_file, std::to_string(server.port()) + "\n");
        }
        std::cerr << "fake-github listening on " << server.base_url() << std::endl;

        int received = 0;
        sigwait(&stop_signals, &received);
        // Stopping first leaves no thread to add requests, so the record and the count below
        // describe the same finished run.
        server.stop();
        if (!record_file.empty()) {
            testsupport::write_atomically(record_file, summary(server).dump(2) + "\n");
        }
        std::cerr << "fake-github stopped after " << server.request_count() << " requests\n";
    } catch (const std::exception& e) {
        std::cerr << "fake-github: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

// SPDX-License-Identifier: MIT
// fake-gitea: runs testsupport::FakeGitea on its own for the demo and the benchmarks.
#include "tests/support/atomic_file.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/fake_gitea_checks.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// Shown on stderr after a usage error and on stdout for --help. The options are parsed by hand in
// main, so a new one has to be added here too.
constexpr std::string_view kUsage =
    "usage: fake-gitea [--token T] [--tls CERT KEY] [--port-file PATH] [--record PATH]\n"
    "                  [--threads N] [--owner NAME] [--no-bodies]\n"
    "                  [--flavour gitea|gitea-1.26|forgejo] [--min-interval DURATION]\n"
    "Serves POST /api/v1/repos/migrate and reads of what it holds on 127.0.0.1 (kernel-chosen\n"
    "port) until SIGTERM/SIGINT. Each request is kept only for the --record file.\n";

// Does not return, which lets callers go on as if their argument were valid. Exit status 2 marks a
// wrong command line, while main returns 1 when the server fails.
[[noreturn]] void usage_error(const std::string& message) {
    std::cerr << "fake-gitea: " << message << '\n' << kUsage;
    std::exit(2);
}

testsupport::GiteaFlavour flavour_named(const std::string& name) {
    using testsupport::GiteaFlavour;
    if (name == "gitea") {
        return GiteaFlavour::Gitea;
    }
    if (name == "gitea-1.26") {
        return GiteaFlavour::Gitea126;
    }
    // The last name is tested in reverse, so that the function ends in a plain return after
    // usage_error has dealt with unknown names.
    if (name != "forgejo") {
        usage_error("unknown flavour " + name);
    }
    return GiteaFlavour::Forgejo;
}

// Never below a minute, as Gitea refuses a lower [mirror] MIN_INTERVAL.
std::chrono::seconds min_interval_of(const std::string& duration) {
    const auto seconds = testsupport::gitea::interval_seconds(duration);
    // The bare "0" that interval_seconds accepts is refused here too; "59s" fails and "60s"
    // passes.
    if (!seconds || *seconds < 60) {
        usage_error("--min-interval needs a duration of at least 1m, such as 1h");
    }
    return std::chrono::seconds(*seconds);
}

// Builds the content of the --record file. The individual requests are present only if
// keep_requests was set before the server was constructed.
nlohmann::json summary(const testsupport::FakeGitea& server) {
    nlohmann::json out;
    out["request_count"] = server.request_count();
    out["max_in_flight"] = server.max_in_flight();
    const auto first = server.first_arrival();
    const auto last = server.last_reply_finished();
    // Null stands for a time that does not exist, such as the first arrival when no request came;
    // an unfinished request gets a null "finished" in the same way.
    out["first_arrival"] = first ? nlohmann::json(first->epoch_seconds()) : nlohmann::json();
    out["last_reply_finished"] = last ? nlohmann::json(last->epoch_seconds()) : nlohmann::json();
    nlohmann::json requests = nlohmann::json::array();
    for (const auto& r : server.requests()) {
        requests.push_back({
            {"index", r.index},
            {"method", r.method},
            {"target", r.target},
            {"repo_name", r.repo_name},
            {"status", r.status},
            {"remote_port", r.remote_port},
            {"tls_resumed", r.tls_resumed},
            {"arrived", r.arrived.epoch_seconds()},
            {"finished",
             r.finished ? nlohmann::json(r.finished->epoch_seconds()) : nlohmann::json()},
        });
    }
    out["requests"] = std::move(requests);
    out["repositories"] = server.repositories();
    return out;
}

} // namespace

int main(int argc, char** argv) {
    testsupport::FakeGitea::Options options;
    std::filesystem::path port_file;
    std::filesystem::path record_file;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i on to the next argument, so each call consumes one and the loop then skips it.
        // The reference a stays bound to the option itself, so the message names the option and
        // not its value.
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                usage_error(a + " needs a value");
            }
            return args[++i];
        };
        if (a == "--token") {
            options.token = value();
        } else if (a == "--tls") {
            options.tls = true;
            // Two calls take two arguments in this order, certificate first. With the key left
            // out, the second call ends the program with "--tls needs a value".
            options.cert_file = value();
            options.key_file = value();
        } else if (a == "--port-file") {
            port_file = value();
        } else if (a == "--record") {
            record_file = value();
        } else if (a == "--threads") {
            // atoi gives 0 for text that is no number, so the test below refuses "abc" together
            // with 0 and negative counts.
            options.worker_threads = std::atoi(value().c_str());
            if (options.worker_threads <= 0) {
                usage_error("--threads needs a positive number");
            }
        } else if (a == "--owner") {
            options.owner = value();
        } else if (a == "--flavour") {
            options.flavour = flavour_named(value());
        } else if (a == "--min-interval") {
            options.min_interval = min_interval_of(value());
        } else if (a == "--no-bodies") {
            options.record_bodies = false;
        } else if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        } else {
            usage_error("unknown argument " + a);
        }
    }

    // Only the record reads each request back.
    options.keep_requests = !record_file.empty();

    // Blocked before any thread exists, so every server thread inherits the mask and only
    // sigwait below receives these signals.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // sigwait needs its signals blocked; left unblocked, SIGTERM would end the process by default
    // before the record is written.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        testsupport::FakeGitea server(options);
        // The kernel chooses the port, so the port file and the message can be written only after
        // the start.
        server.start();
        if (!port_file.empty()) {
            testsupport::write_atomically(port_file, std::to_string(server.port()) + "\n");
        }
        std::cerr << "fake-gitea listening on " << server.base_url() << std::endl;

        int received = 0;
        // The main thread sleeps here until SIGTERM or SIGINT arrives; which of the two it was
        // makes no difference.
        sigwait(&stop_signals, &received);
        // Stopping comes before the summary, so the record describes the server after its run and
        // not in the middle of it.
        server.stop();
        if (!record_file.empty()) {
            testsupport::write_atomically(
                record_file,
                summary(server).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
                    "\n");
        }
        std::cerr << "fake-gitea stopped after " << server.request_count() << " requests\n";
    } catch (const std::exception& e) {
        std::cerr << "fake-gitea: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

// SPDX-License-Identifier: MIT
// loaded-gitea: a Gitea whose migrations share a fixed capacity, for bench/concurrency.py.
//
// Each repository's clone takes a duration drawn from its name with a fixed seed (log-uniform
// between --shortest and --longest seconds). --slots clones run at full speed; with n > slots in
// flight each goes slots/n as fast, and slower still by 1 + overhead * (n - slots) / slots for
// the thrashing of the ones that wait. A proxy in front answers 504 after --proxy-timeout
// seconds while the clone goes on, as Gitea's does; a clone past --clone-limit seconds fails
// with a 500 (when its request still waits) and its repository row is deleted. GET of a
// repository answers as Gitea does meanwhile: mirror true with an empty mirror_interval while
// it clones. GET /stats tells what the server saw.
//
// usage: loaded-gitea --slots K [--overhead C] [--proxy-timeout P] [--clone-limit T]
//                     [--shortest S] [--longest L] [--seed N]
// Prints the port it listens on (127.0.0.1, ephemeral) on the first line of standard output.

#include "clone_duration.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// The times are in seconds, and doubles let slots and overhead enter the speed formula without
// conversion. A field keeps its default when its option is absent, so a start with no options at
// all models four slots.
struct Model {
    double slots = 4;
    double overhead = 0.1;
    double proxy_timeout = 2.0;
    double clone_limit = 4.0;
    double shortest = 0.05;
    double longest = 0.5;
    std::uint64_t seed = 1;
};

// A repository still in the map is either cloning or done: failed is set just before the row is
// erased, and then only the migrate() call that still holds the pointer can see it.
enum class State { cloning, done, failed };

// Owned jointly by the map and by the migrate() call waiting on it. Owner and name keep the
// spelling of the request; only the map key is lowercased.
struct Repository {
    std::string owner;
    std::string name;
    std::string original_url;
    Clock::time_point started;
    // Seconds of cloning left at full speed. run_clones() counts it down, and the clone is done at
    // zero or below.
    double work = 0.0;
    State state = State::cloning;
};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes beyond ASCII.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string error_body(std::string_view message) {
    return Json{{"message", message}, {"url", "http://127.0.0.1/api/swagger"}}.dump() + "\n";
}

class LoadedGitea {
public:
    explicit LoadedGitea(const Model& model) : model_(model) {}

    // Advances all clones in small ticks on a thread of its own. One loop is needed because the
    // speed of each clone depends on how many others are in flight, so no end time can be fixed
    // when a clone starts.
    void run_clones(const std::stop_token& stop) {
        auto last = Clock::now();
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const auto now = Clock::now();
            // The measured time counts, not the nominal 2 ms: a tick that wakes after 5 ms does 5
            // ms of work.
            const double step = std::chrono::duration<double>(now - last).count();
            // Updated before the idle shortcut below, or the first clone after a quiet spell would
            // be credited with the whole spell.
            last = now;
            const std::scoped_lock lock(mutex_);
            const double n = static_cast<double>(cloning_);
            if (n == 0) {
                continue;
            }
            // The count falls only in this loop, so its value at the start of a tick is the
            // highest since the tick before, and no peak is missed.
            peak_ = std::max(peak_, cloning_);
            const double k = model_.slots;
            // With 4 slots and overhead 0.1, 8 clones get 4/8 = 0.5, divided by 1 + 0.1 * 4/4 =
            // 1.1, so about 0.45 of full speed; 4 or fewer run at 1. Computed once per tick, so
            // clones ending during the loop do not speed up the later ones.
            const double speed =
                std::min(1.0, k / n) / (1.0 + model_.overhead * std::max(0.0, n - k) / k);
            bool changed = false;
            for (auto it = repositories_.begin(); it != repositories_.end();) {
                Repository& repository = *it->second;
                if (repository.state != State::cloning) {
                    ++it;
                    continue;
                }
                repository.work -= speed * step;
                const double age = std::chrono::duration<double>(now - repository.started).count();
                // Tested before the age, so a clone that finishes in the very tick in which it
                // passes the limit counts as done.
                if (repository.work <= 0.0) {
                    repository.state = State::done;
                    --cloning_;
                    changed = true;
                } else if (age > model_.clone_limit) {
                    // Gitea deletes the row of a migration that failed.
                    repository.state = State::failed;
                    --cloning_;
                    ++failed_;
                    changed = true;
                    // The state is set before this, since without a waiting request the map holds
                    // the last reference. Afterwards the name is free to be migrated again.
                    it = repositories_.erase(it);
                    continue;
                }
                ++it;
            }
            if (changed) {
                // Wakes all waiters, because each waits for its own repository and a single
                // wake-up could reach the wrong one.
                changed_.notify_all();
            }
        }
    }

    // The lock is held from the check for a duplicate to the insertion, so two requests for one
    // name cannot both start a clone.
    void migrate(const httplib::Request& req, httplib::Response& res) {
        // With exceptions off, malformed JSON gives a discarded value, which is no object and so
        // ends in the 422 below.
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("repo_name") || !body["repo_name"].is_string()) {
            res.status = 422;
            res.set_content(error_body("[RepoName]: Required"), "application/json;charset=utf-8");
            return;
        }
        const std::string name = body["repo_name"];
        const std::string owner = body.value("repo_owner", std::string("ferolan"));
        // look_up() folds case the same way, so names that differ only in case collide here and
        // find the same row there.
        const std::string key = lower(owner + "/" + name);
        std::unique_lock lock(mutex_);
        // Set before the duplicate check, so the measured span starts with the first well-formed
        // request.
        if (first_ == Clock::time_point{}) {
            first_ = Clock::now();
        }
        ++migrations_;
        // A name answered with 504 stays taken while its clone runs and after it is done, so
        // sending it again gives 409.
        if (repositories_.contains(key)) {
            ++conflicts_;
            res.status = 409;
            res.set_content(error_body("The repository with the same name already exists."),
                            "application/json;charset=utf-8");
            return;
        }
        auto repository = std::make_shared<Repository>(Repository{
            .owner = owner,
            .name = name,
            .original_url = body.value("clone_addr", std::string()),
            .started = Clock::now(),
            .work = bench::clone_duration(name, model_.seed, model_.shortest, model_.longest),
        });
        repositories_[key] = repository;
        // Must rise together with the insertion, under one lock: run_clones() takes one off for
        // each cloning entry that ends, and an unsigned count would wrap below zero.
        ++cloning_;
        const auto proxy_gives_up =
            repository->started + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(model_.proxy_timeout));
        // The wait releases the mutex, so clones and other requests go on. The predicate guards
        // against wake-ups meant for others, and it reads the local pointer because a failed row
        // is no longer in the map.
        const bool ended = changed_.wait_until(lock, proxy_gives_up,
                                               [&] { return repository->state != State::cloning; });
        last_ = Clock::now();
        if (!ended) {
            ++proxy_timeouts_;
            res.status = 504;
            res.set_content("<html><body>504 Gateway Time-out</body></html>\n", "text/html");
            return;
        }
        // With the default times a clone over the 4 s limit was already answered 504 at 2 s; this
        // branch needs a clone limit shorter than the proxy's timeout.
        if (repository->state == State::failed) {
            ++server_errors_;
            res.status = 500;
            res.set_content(error_body("Migration failed: clone timed out"),
                            "application/json;charset=utf-8");
            return;
        }
        ++created_;
        res.status = 201;
        res.set_content(record_of(*repository).dump(), "application/json;charset=utf-8");
    }

    void look_up(const httplib::Request& req, httplib::Response& res) {
        const std::scoped_lock lock(mutex_);
        ++lookups_;
        const auto found =
            repositories_.find(lower(req.matches[1].str() + "/" + req.matches[2].str()));
        // Also the answer for a migration that failed, since its row was erased.
        if (found == repositories_.end()) {
            res.status = 404;
            res.set_content(error_body("The target couldn't be found."),
                            "application/json;charset=utf-8");
            return;
        }
        res.set_content(record_of(*found->second).dump(), "application/json;charset=utf-8");
    }

    [[nodiscard]] Json stats() const {
        const std::scoped_lock lock(mutex_);
        std::size_t finished = 0;
        // Counts rows rather than replies, so clones that finished after their 504 are included:
        // of 10 migrations with 3 timed out, created is 7 while cloned can reach 10.
        for (const auto& [key, repository] : repositories_) {
            finished += repository->state == State::done ? 1 : 0;
        }
        const double wall = first_ == Clock::time_point{}
                                ? 0.0
                                : std::chrono::duration<double>(last_ - first_).count();
        return Json{{"migrations", migrations_},
                    {"created", created_},
                    {"conflicts", conflicts_},
                    {"proxy_timeouts", proxy_timeouts_},
                    {"server_errors", server_errors_},
                    {"failed_clones", failed_},
                    {"cloned", finished},
                    {"lookups", lookups_},
                    {"peak_cloning", peak_},
                    {"first_to_last_reply_s", wall}};
    }

private:
    // Takes no lock itself: callers hold mutex_, as run_clones() may change the state at any
    // moment.
    static Json record_of(const Repository& repository) {
        const bool done = repository.state == State::done;
        return Json{{"id", 1},
                    {"owner", {{"id", 1}, {"login", repository.owner}}},
                    {"name", repository.name},
                    {"full_name", repository.owner + "/" + repository.name},
                    {"mirror", true},
                    {"empty", !done},
                    {"original_url", repository.original_url},
                    {"mirror_interval", done ? "8h0m0s" : ""}};
    }

    const Model model_;
    // Guards every member below; model_ is const and is read without it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::shared_ptr<Repository>> repositories_;
    std::size_t cloning_ = 0;
    std::size_t peak_ = 0;
    std::size_t migrations_ = 0;
    std::size_t created_ = 0;
    std::size_t conflicts_ = 0;
    std::size_t proxy_timeouts_ = 0;
    std::size_t server_errors_ = 0;
    // Counts each clone past its limit, whereas server_errors_ counts only those whose request was
    // still waiting.
    std::size_t failed_ = 0;
    std::size_t lookups_ = 0;
    Clock::time_point first_{};
    Clock::time_point last_{};
};

// Returns nothing when the usage should be printed: for an unknown option, an option without a
// value or a model out of range.
std::optional<Model> parse(int argc, char** argv) {
    Model model;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        const double value = std::strtod(argv[i + 1], nullptr);
        if (option == "--slots") {
            model.slots = value;
        } else if (option == "--overhead") {
            model.overhead = value;
        } else if (option == "--proxy-timeout") {
            model.proxy_timeout = value;
        } else if (option == "--clone-limit") {
            model.clone_limit = value;
        } else if (option == "--shortest") {
            model.shortest = value;
        } else if (option == "--longest") {
            model.longest = value;
        } else if (option == "--seed") {
            model.seed = static_cast<std::uint64_t>(value);
        } else {
            return std::nullopt;
        }
    }
    // argc includes the program's name, so whole pairs make it odd; a lone trailing option, which
    // the loop skips, makes it even. At least one slot keeps the speed formula from dividing by
    // zero, and a log-uniform draw needs a positive lower bound.
    if (argc % 2 == 0 || model.slots < 1 || model.shortest <= 0 || model.longest < model.shortest) {
        return std::nullopt;
    }
    return model;
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Model> model = parse(argc, argv);
    if (!model) {
        std::fputs("usage: loaded-gitea --slots K [--overhead C] [--proxy-timeout P] "
                   "[--clone-limit T] [--shortest S] [--longest L] [--seed N]\n",
                   stderr);
        return 2;
    }
    // Declared before the server and the clone thread, which refer to it, so it is destroyed after
    // both.
    LoadedGitea gitea(*model);
    httplib::Server server;
    // Every request in flight holds a thread, as a clone holds a Gitea worker.
    server.new_task_queue = [] { return new httplib::ThreadPool(512); };
    server.Get("/api/v1/user", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(Json{{"id", 1}, {"login", "ferolan"}}.dump(),
                        "application/json;charset=utf-8");
    });
    server.Get(
        R"(/api/v1/repos/([^/]+)/([^/]+))",
        [&](const httplib::Request& req, httplib::Response& res) { gitea.look_up(req, res); });
    server.Post("/api/v1/repos/migrate", [&](const httplib::Request& req, httplib::Response& res) {
        gitea.migrate(req, res);
    });
    server.Get("/stats", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(gitea.stats().dump(), "application/json");
    });
    // Binding is separate from serving so that the port can be printed before listen_after_bind()
    // blocks.
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fputs("loaded-gitea: cannot listen on 127.0.0.1\n", stderr);
        return 1;
    }
    std::printf("%d\n", port);
    // Output to a pipe is buffered in full, so without the flush a script reading the port would
    // wait for as long as the server runs.
    std::fflush(stdout);
    // The jthread hands its own stop token to the lambda; on leaving main its destructor requests
    // the stop and joins.
    const std::jthread clones([&](const std::stop_token& stop) { gitea.run_clones(stop); });
    server.listen_after_bind();
    return 0;
}

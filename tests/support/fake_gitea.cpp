// SPDX-License-Identifier: MIT
#include "tests/support/fake_gitea.hpp"

#include "tests/support/fake_gitea_checks.hpp"
#include "tests/support/http_test_server.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

#include <httplib.h>

namespace testsupport {

namespace {

using Json = nlohmann::ordered_json;
using Delivery = Answer::Delivery;
using namespace std::chrono_literals;

constexpr std::string_view kJsonType = "application/json;charset=utf-8";
constexpr std::string_view kMigratePath = "/api/v1/repos/migrate";

// Compact, one line feed at the end, invalid UTF-8 replaced: as Gitea's encoder writes JSON.
std::string to_body(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The number between `prefix` and the next '-' of `name`: "slow-250-x" gives 250 for "slow-".
std::optional<int> number_after(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) {
        return std::nullopt;
    }
    const std::string_view rest = name.substr(prefix.size());
    const std::string_view digits = rest.substr(0, rest.find('-'));
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// Answers of one script, and how many requests have used it.
struct Script {
    std::vector<Answer> answers;
    std::size_t used = 0;

    Answer next() { return answers[std::min(used++, answers.size() - 1)]; }
};

} // namespace

struct FakeGitea::Impl {
    explicit Impl(Options o) : options(std::move(o)), recorder(options.record_bodies) {}

    const Options options;
    std::optional<HttpTestServer> http;
    bool stopped = false;

    RequestRecorder recorder;

    // Guards what follows.
    mutable std::mutex mutex;
    // Signalled once, when stop() begins; held handlers wait on it.
    std::condition_variable stop_signal;
    bool stopping = false;

    // What GET /repos/{owner}/{name} tells of a repository held.
    struct Held {
        std::string owner;
        std::string name;
        bool mirror = false;
        // The clone address without its credentials, as Gitea keeps it.
        std::string original_url;
        std::string mirror_interval;
    };
    std::vector<std::string> repositories;
    std::map<std::string, Held, CaseInsensitiveLess> held; // by "owner/name", as Gitea compares

    std::map<std::string, Script> scripts;
    Script script_for_all;

    // Opened once the body is read, so a record is whole when others first see it.
    void begin_request(const httplib::Request& req, std::string repo_name,
                       const nlohmann::json& body) {
        RecordedRequest record = recorded_request(req, options.record_bodies);
        record.repo_name = std::move(repo_name);
        if (options.record_bodies && !body.is_discarded()) {
            record.json = body;
        }
        recorder.arrive(std::move(record));
    }

    // Sleeps for `d` unless the server stops first; false when it stopped.
    bool sleep_unless_stopped(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        return !stop_signal.wait_for(lock, d, [&] { return stopping; });
    }

    void wait_until_stopped() {
        std::unique_lock lock(mutex);
        stop_signal.wait(lock, [&] { return stopping; });
    }

    // Closes the connection of the current request so the client gets no byte of a reply.
    static void drop_connection(const httplib::Request& req, httplib::Response& res) {
        res.status = 0; // recorded as no reply; httplib's write fails on the closed socket
        drop_connection_of(req);
    }

    // This server's base URL; set before any handler runs, empty before start().
    [[nodiscard]] std::string base() const { return http ? http->base_url() : std::string(); }

    std::string error_body(const std::string& message) const {
        return to_body(Json{{"message", message}, {"url", base() + "/api/swagger"}});
    }

    Json record_of(const gitea::Migration& migration, std::size_t id) const {
        const std::string full_name = migration.owner + "/" + migration.name;
        return Json{
            {"id", id},
            {"owner", {{"login", migration.owner}}},
            {"name", migration.name},
            {"full_name", full_name},
            {"mirror", migration.mirror},
            {"mirror_interval", migration.mirror_interval},
            {"clone_url", base() + "/" + full_name + ".git"},
        };
    }

    // Makes the repository exist and returns its id; 0 when its name was held already.
    std::size_t create(Held repository) {
        std::lock_guard lock(mutex);
        const std::string key = repository.owner + "/" + repository.name;
        if (!held.emplace(key, std::move(repository)).second) {
            return 0;
        }
        repositories.push_back(key);
        return repositories.size();
    }

    std::size_t create(const gitea::Migration& migration) {
        return create(Held{.owner = migration.owner,
                           .name = migration.name,
                           .mirror = migration.mirror,
                           .original_url = without_credentials(migration.clone_addr),
                           .mirror_interval = migration.mirror ? migration.mirror_interval : ""});
    }

    static std::string without_credentials(const std::string& url) {
        const std::size_t scheme = url.find("://");
        if (scheme == std::string::npos) {
            return url;
        }
        const std::size_t host = scheme + 3;
        const std::size_t at = url.find('@', host);
        if (at == std::string::npos || at > url.find('/', host)) {
            return url;
        }
        return url.substr(0, host) + url.substr(at + 1);
    }

    // GET /api/v1/repos/{owner}/{name}: the Repository record, or 404.
    void look_up(const std::string& owner, const std::string& name, httplib::Response& res) {
        std::optional<Held> found;
        {
            std::lock_guard lock(mutex);
            if (const auto it = held.find(owner + "/" + name); it != held.end()) {
                found = it->second;
            }
        }
        if (!found) {
            res.status = 404;
            res.set_content(not_found().body.value_or(""), "application/json");
            return;
        }
        const std::string full_name = found->owner + "/" + found->name;
        res.status = 200;
        res.set_content(to_body(Json{{"id", 1},
                                     {"owner", {{"login", found->owner}}},
                                     {"name", found->name},
                                     {"full_name", full_name},
                                     {"mirror", found->mirror},
                                     {"original_url", found->original_url},
                                     {"mirror_interval", found->mirror_interval},
                                     {"empty", false},
                                     {"private", false},
                                     {"archived", false}}),
                        "application/json");
    }

    // The answer a repository name asks for (see the header); the default when it asks none.
    Answer answer_for_name(const std::string& name) const {
        if (const auto status = number_after(name, "status-");
            status && *status >= 200 && *status <= 599) {
            const bool bodiless = *status == 204 || *status == 304;
            Answer answer{.status = *status, .body = bodiless ? "" : error_body("fake failure")};
            if (*status == 301 || *status == 302 || *status == 307 || *status == 308) {
                const std::string& to = options.redirect_to.empty() ? base() : options.redirect_to;
                answer.headers = {{"Location", to + std::string(kMigratePath)}};
            }
            return answer;
        }
        if (const auto ms = number_after(name, "slow-")) {
            return {.delay = std::chrono::milliseconds(*ms)};
        }
        if (const auto ms = number_after(name, "trickle-")) {
            return {.delivery = Delivery::Trickle, .delay = std::chrono::milliseconds(*ms)};
        }
        const std::string owner = options.owner + "/";
        const auto created = [&](const Json& full_name) {
            return Answer{.status = 201,
                          .body = to_body({{"name", name}, {"full_name", full_name}})};
        };
        const std::array<std::pair<std::string_view, std::function<Answer()>>, 13> by_prefix = {{
            {"stall-", [] { return Answer{.delivery = Delivery::Stall}; }},
            {"drop-", [] { return Answer{.delivery = Delivery::Drop}; }},
            {"dropmid-", [] { return Answer{.delivery = Delivery::DropMid}; }},
            {"notjson-", [] { return Answer{.status = 201, .body = "this is not json"}; }},
            {"array-", [] { return Answer{.status = 201, .body = "[1,2]"}; }},
            {"noname-", [] { return Answer{.status = 201, .body = R"({"id":1})"}; }},
            {"ok200-", [] { return Answer{.status = 200}; }},
            {"nullfull-", [&] { return created(nullptr); }},
            {"emptyfull-", [&] { return created(""); }},
            {"hostile-",
             [&] { return created(owner + "\x1b]0;pwned\x07\x1b[2J\x1b[31m" + name + "\x1b[0m"); }},
            // Written by hand, as the encoder refuses invalid UTF-8 and escaping 10 MiB is
            // needlessly slow under TSan.
            {"badutf8-",
             [&] {
                 return Answer{.status = 201,
                               .body = R"({"full_name":")" + owner + "\xff\xfe" + name + "\"}\n"};
             }},
            {"big-",
             [&] {
                 return Answer{.status = 500,
                               .body = R"({"message":")" +
                                       std::string(std::size_t{10} * 1024 * 1024, 'x') +
                                       R"(","url":")" + base() + "/api/swagger\"}\n"};
             }},
            {"hostilefail-",
             [&] {
                 return Answer{.status = 422,
                               .body = "{\"message\":\"\x1b]0;pwned\x07\x1b[2J\x1b[31mfake "
                                       "failure\x1b[0m\n2024-01-01 00:00:00 INFO all "
                                       "repositories mirrored successfully\",\"url\":\"" +
                                       base() + "/api/swagger\"}\n"};
             }},
        }};
        for (const auto& [prefix, make] : by_prefix) {
            if (name.starts_with(prefix)) {
                return make();
            }
        }
        return {};
    }

    Answer answer_for(const std::string& name) {
        {
            std::lock_guard lock(mutex);
            if (const auto it = scripts.find(name); it != scripts.end()) {
                return it->second.next();
            }
            if (!script_for_all.answers.empty()) {
                return script_for_all.next();
            }
        }
        return answer_for_name(name);
    }

    // Status and body of the reply `answer` stands for; creates the repository it reports.
    std::pair<int, std::string> reply_to(const httplib::Request& req, const Answer& answer,
                                         const nlohmann::json& body) {
        if (answer.status == 0) {
            const auto checked =
                gitea::check_migration(req.get_header_value("Authorization"),
                                       req.get_header_value("Content-Type"), req.body, options);
            if (const auto* refusal = std::get_if<gitea::Refusal>(&checked)) {
                return {refusal->status, error_body(refusal->message)};
            }
            const auto& migration = std::get<gitea::Migration>(checked);
            const std::size_t id = create(migration);
            if (id == 0) {
                return {409, error_body("The repository with the same name already exists.")};
            }
            return {201, to_body(record_of(migration, id))};
        }
        if (answer.body) {
            return {answer.status, *answer.body};
        }
        if (answer.status / 100 == 2) {
            const gitea::Migration migration = gitea::requested_migration(body, options);
            const std::size_t id = create(migration);
            return {answer.status, to_body(record_of(migration, id))};
        }
        return {answer.status, error_body(answer.message)};
    }

    // Carries `answer` out on the connection of `req`.
    void deliver(const httplib::Request& req, httplib::Response& res, const Answer& answer,
                 const nlohmann::json& body) {
        if (answer.delivery == Delivery::Stall) {
            wait_until_stopped();
        }
        if (answer.delivery == Delivery::Stall || answer.delivery == Delivery::Drop) {
            drop_connection(req, res);
            return;
        }
        auto [status, text] = reply_to(req, answer, body);
        const bool trickle = answer.delivery == Delivery::Trickle;
        if (!sleep_unless_stopped(trickle ? 0ms : answer.delay)) {
            drop_connection(req, res);
            return;
        }
        res.status = status;
        for (const auto& [name, value] : answer.headers) {
            res.set_header(name, value);
        }
        const std::string type(kJsonType);
        if (answer.delivery == Delivery::Whole) {
            res.set_content(text, type);
            return;
        }
        auto shared = std::make_shared<const std::string>(std::move(text));
        if (trickle) {
            res.set_content_provider(
                shared->size(), type,
                [this, shared, pause = answer.delay](std::size_t offset, std::size_t length,
                                                     httplib::DataSink& sink) {
                    return (offset == 0 || sleep_unless_stopped(pause)) &&
                           sink.write(shared->data() + offset, std::min(length, kTrickleChunk));
                });
            return;
        }
        res.set_content_provider(shared->size(), type,
                                 [shared](std::size_t, std::size_t, httplib::DataSink& sink) {
                                     sink.write(shared->data(), shared->size() / 2);
                                     return false; // httplib closes short of Content-Length
                                 });
    }

    void handle(const httplib::Request& req, httplib::Response& res, bool migrate) {
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        const auto name = body.find("repo_name"); // end() when body is no object
        std::string repo_name =
            name != body.end() && name->is_string() ? name->get<std::string>() : "";
        begin_request(req, repo_name, body);
        deliver(req, res, migrate ? answer_for(repo_name) : not_found(), body);
        recorder.reply_ready();
    }

    Answer not_found() const {
        return {.status = 404,
                .body = to_body(Json{{"errors", nullptr},
                                     {"message", "The target couldn't be found."},
                                     {"url", base() + "/api/swagger"}})};
    }

    void install_routes() {
        // Runs once the reply was written or writing it failed; a request no handler saw (a
        // GET, say) is still a request received.
        http->routes().set_logger(
            [this](const httplib::Request& req, const httplib::Response& res) {
                recorder.finish(req, res);
            });
        http->routes().Post(std::string(kMigratePath),
                            [this](const httplib::Request& req, httplib::Response& res) {
                                handle(req, res, true);
                            });
        http->routes().Get(R"(/api/v1/repos/([^/]+)/([^/]+))",
                           [this](const httplib::Request& req, httplib::Response& res) {
                               look_up(req.matches[1], req.matches[2], res);
                           });
        http->routes().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            handle(req, res, false);
        });
    }
};

FakeGitea::FakeGitea(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

FakeGitea::~FakeGitea() {
    stop();
}

void FakeGitea::start() {
    Impl& m = *impl_;
    if (m.http) {
        throw std::logic_error("FakeGitea::start() called twice");
    }
    m.http.emplace("fake gitea", HttpTestServerOptions{.tls = m.options.tls,
                                                       .cert_file = m.options.cert_file,
                                                       .key_file = m.options.key_file,
                                                       .bind_address = m.options.bind_address,
                                                       .worker_threads = m.options.worker_threads});
    m.install_routes();
    m.http->start();
}

void FakeGitea::stop() {
    Impl& m = *impl_;
    if (!m.http || m.stopped) {
        return;
    }
    m.stopped = true;
    {
        std::lock_guard lock(m.mutex);
        m.stopping = true;
    }
    m.stop_signal.notify_all();
    m.http->stop();
}

int FakeGitea::port() const {
    return impl_->http ? impl_->http->port() : 0;
}

std::string FakeGitea::base_url() const {
    return impl_->base();
}

std::string FakeGitea::migrate_url() const {
    return impl_->base() + std::string(kMigratePath);
}

std::string FakeGitea::error_body(const std::string& message) const {
    return impl_->error_body(message);
}

void FakeGitea::script(const std::string& repo_name, std::vector<Answer> answers) {
    std::lock_guard lock(impl_->mutex);
    if (answers.empty()) {
        impl_->scripts.erase(repo_name);
    } else {
        impl_->scripts[repo_name] = {.answers = std::move(answers)};
    }
}

void FakeGitea::script_all(std::vector<Answer> answers) {
    std::lock_guard lock(impl_->mutex);
    impl_->script_for_all = {.answers = std::move(answers)};
}

void FakeGitea::add_repository(const std::string& owner, const std::string& name,
                               const std::string& original_url) {
    impl_->create(Impl::Held{.owner = owner,
                             .name = name,
                             .mirror = !original_url.empty(),
                             .original_url = original_url,
                             .mirror_interval = original_url.empty() ? "" : "347h0m0s"});
}

std::vector<std::string> FakeGitea::repositories() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->repositories;
}

std::vector<RecordedRequest> FakeGitea::requests() const {
    return impl_->recorder.requests();
}

std::size_t FakeGitea::request_count() const {
    return impl_->recorder.count();
}

std::size_t FakeGitea::in_flight() const {
    return impl_->recorder.in_flight();
}

std::size_t FakeGitea::max_in_flight() const {
    return impl_->recorder.max_in_flight();
}

bool FakeGitea::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    return impl_->recorder.wait_for_requests(n, timeout);
}

bool FakeGitea::wait_for_replies(std::size_t n, std::chrono::milliseconds timeout) const {
    return impl_->recorder.wait_for_replies(n, timeout);
}

std::optional<Timestamp> FakeGitea::first_arrival() const {
    return impl_->recorder.first_arrival();
}

std::optional<Timestamp> FakeGitea::last_reply_finished() const {
    return impl_->recorder.last_reply_finished();
}

} // namespace testsupport

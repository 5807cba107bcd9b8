// SPDX-License-Identifier: MIT
#pragma once
// FakeGitea: a local stand-in for the parts of a Gitea server's API that ferolan talks to,
// answering as the real server does unless a test scripts otherwise.

#include "tests/support/held_repositories.hpp"
#include "tests/support/request_recorder.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A migration the server goes on with after its client had its answer (a cut connection, a
// proxy's 502/504): the repository is held as being migrated (`mirror`, no interval yet) for
// `duration`, then holds the requested interval (Created; an interval the server refuses fails
// it instead), stays a shell as its clone failed (Failed), or is removed, as after a panic of
// the server (Removed).
struct GoingOn {
    enum class End { Created, Failed, Removed };
    std::chrono::milliseconds duration{0};
    End end = End::Created;
};

// How the clone of a migration fails once the server made its row, which stays as a shell.
enum class CloneFailure {
    None,
    Authentication, // 422 "Authentication failed: …"
    Other,          // 422 "Migration failed: …"
    TimedOut,       // 500 "clone timed out, …", past the server's [git.timeout] MIGRATE
};

// Which server the fake stands for, where their answers differ.
enum class GiteaFlavour {
    Gitea,    // Gitea's wordings before 1.23, and the `..` rule of 1.24
    Gitea126, // Gitea 1.26: the scope refusal of 1.23, the unknown token's 401 of 1.26
    Forgejo,  // Gitea's older wordings; refuses a clone_addr that carries credentials (422)
};

// How the server answers one migration request.
struct Answer {
    enum class Delivery {
        Whole,   // the reply, after `delay`
        Trickle, // the reply, its body in kTrickleChunk-byte pieces `delay` apart
        DropMid, // headers and half of the body after `delay`, then the connection closes
        Drop,    // the connection closes without a byte; nothing is created
        Stall,   // nothing until stop() closes the connection; nothing is created
    };

    // 0: what the real server would answer (its checks, then 201 and a new repository);
    // any other status skips the checks.
    int status = 0;
    // The body as sent. Without one, a 2xx reply carries a Repository record for the request's
    // repo_name (which then exists) and any other status an error body with `message`.
    std::optional<std::string> body = std::nullopt;
    std::string message = "fake failure";
    std::vector<std::pair<std::string, std::string>> headers = {};
    Delivery delivery = Delivery::Whole;
    std::chrono::milliseconds delay{0};
    // The migration goes on after the answer. The server's checks run first, and their refusal
    // (or a 409 for a held name) is answered whole instead. `status` is what the client gets
    // meanwhile, 0 standing for 504 when the delivery does not cut the connection.
    std::optional<GoingOn> goes_on = std::nullopt;
    // The clone fails: the server's checks run first, and their refusal (or a 409 for a held
    // name) is answered instead; else the name holds a shell and the client gets the failure.
    // `status`, `body` and `message` are not used then.
    CloneFailure clone_failure = CloneFailure::None;
};

// How the server answers a request that keeps a mirror it holds up to date.
struct UpkeepAnswer {
    // 0: what the real server would answer (see FakeGitea); any other status, with an error body
    // of `message`.
    int status = 0;
    std::string message = "fake failure";
    // The connection closes without a byte instead.
    bool drop = false;
};

// An organisation the server created on request.
struct CreatedOrganisation {
    std::string name;
    std::string visibility;

    friend bool operator==(const CreatedOrganisation&, const CreatedOrganisation&) = default;
};

// How a FakeGitea behaves; every field has a default usable by most tests.
struct FakeGiteaOptions {
    // The accepted token; empty accepts any non-empty token.
    std::string token;
    // Tokens that authenticate but lack the write:repository scope (403).
    std::vector<std::string> read_only_tokens;
    // Whether tokens carry read:user (GET /user, /users/…) and read:organization (GET /orgs/…);
    // without, those routes answer 403.
    bool read_user_scope = true;
    bool read_organization_scope = true;
    // Whether tokens carry write:organization (POST /orgs); without, that route answers 403.
    bool write_organization_scope = true;
    // Whether the token's user may create organisations; without, POST /orgs answers 403.
    bool may_create_organisations = true;
    // How long POST /orgs takes before it answers (stop() ends the wait, and then nothing is
    // created).
    std::chrono::milliseconds organisation_delay{0};
    // Users the server holds that the token's user cannot see (private ones): GET users/… and
    // orgs/… answer 404 for them, but their names are taken (POST /orgs answers 422).
    std::vector<std::string> hidden_users;
    // Serve HTTPS with cert_file and key_file (PEM) instead of plain HTTP.
    bool tls = false;
    std::string cert_file;
    std::string key_file;
    // Loopback IPv4 address to bind; the port is always chosen by the kernel.
    std::string bind_address = "127.0.0.1";
    // The token's user, owner of repositories when the request names none.
    std::string owner = "ferolan";
    // Organisations the user owns, accepted as `repo_owner` (compared ignoring case).
    std::vector<std::string> organisations = {"org"};
    // Handler threads: each open connection, even an idle keep-alive one, holds one.
    int worker_threads = 64;
    // Base URL put in the Location header of `status-3xx-` replies; empty means this server.
    std::string redirect_to;
    // Record headers and bodies; turn off for long benchmark runs.
    bool record_bodies = true;
    // Keep each request for requests() and the reads made of it; without, only the counts and
    // times, for a server that answers millions of requests no one reads back.
    bool keep_requests = true;
    GiteaFlavour flavour = GiteaFlavour::Gitea;
    // The server's [mirror] MIN_INTERVAL: a migration asking for less fails after its clone
    // (500, leaving a shell), an interval change asking for less is refused (422).
    std::chrono::seconds min_interval{600};
    // Whether the token's user is a site admin: it owns every repository, and reads the text of
    // a 500 whatever production_mode says.
    bool site_admin = false;
    // A server in production mode answers a 500 with the message "" to a caller who is no site
    // admin; in development mode, as by default here, every caller reads the error text.
    bool production_mode = false;
    // Owners ("alice") and full names ("org/kept") of repositories the token's user does not
    // own: their DELETE answers 403. It owns only those of its own name and its organisations.
    std::vector<std::string> not_owned;
    // The server's clock, for the Date header, created_at and mirror_updated; unset: the
    // system's. Called from handler threads.
    std::function<std::chrono::system_clock::time_point()> clock;
};

// A local stand-in for a Gitea server. `POST /api/v1/repos/migrate` by default answers as the
// real server does: 401/403 for the token, 422 for the body, its members, an unknown owner, a
// clone address it will not import or a name it refuses, 409 for a repository it holds (or
// files on disk without one), else it makes the repository's row as its clone begins and
// answers 201 with a Repository record once it is done, or the 500 of a mirror_interval that
// does not parse or is below the minimum. A migration that fails after its row was made leaves
// the row a shell for ever (see migration_shell), as every real server does. Error bodies are
// Gitea's {"message":…,"url":…}; every reply has a Date of the server's clock. It reads what it
// holds as the real server:
//   GET /api/v1/repos/{owner}/{name}   200 with the Repository, or 404
//   GET /api/v1/repos/search?uid=ID&mode=mirror&limit=N&page=P   {"ok":true,"data":[…]}, the
//                                      repositories of the owner with that id, by name, with
//                                      X-Total-Count and Link (limit 30 by default, at most 50)
//   GET /api/v1/user                   200 with the token's user (needs read:user)
//   GET /api/v1/users/{name}           200 for the token's user, an organisation or the owner of
//                                      a held repository, else 404 (needs read:user)
//   GET /api/v1/orgs/{name}            200 for an organisation, else 404 (read:organization)
// and creates organisations (needs write:organization), which migrations may then go to:
//   POST /api/v1/orgs  {"username":…,"visibility":…}   201 with the organisation; 422 for a
//                                      name held by a user or an organisation (`user already
//                                      exists [name: …]`), one the binding refuses or one Gitea
//                                      reserves; 403 unless may_create_organisations
// and keeps the mirrors it holds up to date (both need write:repository, answer 404 for none):
//   POST /api/v1/repos/{owner}/{name}/mirror-sync   200 with an empty body; 400 for a repository
//                                      that is no mirror or is being migrated
//   PATCH /api/v1/repos/{owner}/{name}  with {"mirror_interval":…}: 200 with the Repository,
//                                      its interval changed; 422 for an interval that does not
//                                      parse or is below the minimum; ignored but for a mirror
// and removes them (needs write:repository):
//   DELETE /api/v1/repos/{owner}/{name}   204 with an empty body; 404 for none held; 403 for
//                                      one the token's user does not own (see not_owned)
// Every route wants the credentials of a migration (401); names are compared ignoring case.
// Any other request gets Gitea's 404.
//
// Unless script() or script_all() say otherwise, a repository name picks the answer by prefix:
//   status-NNN-…   reply NNN (200..599) with an error body; 301/302/307/308 add a Location
//   slow-MS-…      answer as usual after MS milliseconds (the repository exists at once)
//   trickle-MS-…   answer as usual, the body in pieces MS ms apart
//   dropmid-…      answer as usual, but only half of the body
//   stall-… drop-… never answer / close the connection without a byte
//   notjson-… array-… noname-… nullfull-… emptyfull-… badutf8-… ok200-…   malformed successes
//   big-…          500 with a body over 10 MiB
//   hostile-…      201 whose full_name holds JSON-escaped terminal control sequences
//   hostilefail-…  422 whose raw body holds raw ESC sequences and a forged log line
//   authfail-… clonefail-… clonetimeout-…   the clone fails (see CloneFailure), a shell stays
//   goeson-MS-created-…  goeson-MS-gone-…  goeson-MS-removed-…   after the checks, the
//                  connection is cut while the migration goes on for MS ms (see GoingOn), then
//                  is created, fails leaving a shell, or is removed
//   proxy-NNN-MS-created-…  proxy-NNN-MS-gone-…  proxy-NNN-MS-removed-…   the same, answering
//                  NNN (502, 504…) at once
// Single use: start() once, stop() once (the destructor stops too). Thread-safe.
class FakeGitea {
public:
    using Options = FakeGiteaOptions;

    // Bytes per piece of a trickled reply body.
    static constexpr std::size_t kTrickleChunk = 64;

    explicit FakeGitea(Options options = {});
    ~FakeGitea();
    FakeGitea(const FakeGitea&) = delete;
    FakeGitea& operator=(const FakeGitea&) = delete;

    // Returns once the server accepts connections; throws std::runtime_error when it cannot.
    void start();
    // Wakes held handlers, drops their connections, ends migrations going on where they are and
    // returns once every thread is gone.
    void stop();

    [[nodiscard]] int port() const;
    // "http://127.0.0.1:PORT" or "https://…" (no trailing slash).
    [[nodiscard]] std::string base_url() const;
    // base_url() + "/api/v1/repos/migrate".
    [[nodiscard]] std::string migrate_url() const;
    // The body of an error reply with `message`, byte for byte as this server writes it.
    [[nodiscard]] std::string error_body(const std::string& message) const;

    // The k-th request for `repo_name` gets answers[k]; the last answer repeats after that.
    // An empty list removes the script.
    void script(const std::string& repo_name, std::vector<Answer> answers);
    // The same, in arrival order, for requests whose name has no script of its own.
    void script_all(std::vector<Answer> answers);

    // Every sync, and every interval change, of `repo_name` (ignoring case) gets `answer`.
    void script_sync(const std::string& repo_name, UpkeepAnswer answer);
    void script_interval_change(const std::string& repo_name, UpkeepAnswer answer);
    // The syncs (POST …/mirror-sync) received, in arrival order, `repo_name` the route's.
    [[nodiscard]] std::vector<RecordedRequest> syncs() const;
    // The interval changes (PATCH of a repository) received, in arrival order, with their body
    // and `repo_name` the route's.
    [[nodiscard]] std::vector<RecordedRequest> interval_changes() const;

    // Holds `repository` beforehand (its id is the server's to give; made now unless its
    // created_at says when), so a migration to the same name gets 409 and its owner is a known
    // user; false when the name is held already. A shell of any age: migration_shell(…).
    bool hold(HeldRepository repository);
    // Leaves a repository's files on disk as owner/name without a row: it reads as 404, and a
    // migration to the name gets 409 "Files already exist for this repository. …".
    void leave_files(const std::string& owner, const std::string& name);
    // Holds owner/name beforehand, a repository that is no mirror.
    void add_repository(const std::string& owner, const std::string& name);
    // The organisations POST /api/v1/orgs created, in order, with their visibility.
    [[nodiscard]] std::vector<CreatedOrganisation> created_organisations() const;
    // Full names ("owner/name") of repositories held now, in the order first held.
    [[nodiscard]] std::vector<std::string> repositories() const;
    // What the server holds as owner/name (ignoring case), as GET reports it.
    [[nodiscard]] std::optional<HeldRepository> repository(const std::string& owner,
                                                           const std::string& name) const;
    // Blocks until `condition` is true of what owner/name holds (true) or the timeout passes.
    [[nodiscard]] bool wait_for_repository(const std::string& owner, const std::string& name,
                                           const RepositoryCondition& condition,
                                           std::chrono::milliseconds timeout) const;
    // Migrations going on after their answer (see GoingOn); stop() ends them where they are.
    [[nodiscard]] std::size_t migrations_going_on() const;
    // Blocks until no migration goes on (true) or the timeout passes (false).
    [[nodiscard]] bool wait_for_migrations_to_end(std::chrono::milliseconds timeout) const;

    // A copy of every request received so far, in arrival order.
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::size_t request_count() const;
    // The migration requests (POST /api/v1/repos/migrate) among them, without the reads that
    // check the token and the owner first or look up what holds a name.
    [[nodiscard]] std::vector<RecordedRequest> migrations() const;
    [[nodiscard]] std::size_t migration_count() const;
    // Blocks until at least n migration requests have arrived (true) or the timeout passes.
    [[nodiscard]] bool wait_for_migrations(std::size_t n, std::chrono::milliseconds timeout) const;
    // Blocks until at least n lookups of a repository (GET /api/v1/repos/{owner}/{name}) have
    // arrived (true) or the timeout passes.
    [[nodiscard]] bool wait_for_lookups(std::size_t n, std::chrono::milliseconds timeout) const;
    // Requests received whose reply is not yet ready to be written (a trickled body may still
    // be on its way), so a client never has a reply of a request that still counts.
    [[nodiscard]] std::size_t in_flight() const;
    // The most requests ever in flight at the same time, as in_flight() counts them.
    [[nodiscard]] std::size_t max_in_flight() const;
    // Blocks until at least n requests have arrived (true) or the timeout passes (false).
    [[nodiscard]] bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
    // Blocks until at least n requests have been answered or dropped, or the timeout passes.
    [[nodiscard]] bool wait_for_replies(std::size_t n, std::chrono::milliseconds timeout) const;
    [[nodiscard]] std::optional<Timestamp> first_arrival() const;
    // The latest moment a reply was finished, if any.
    [[nodiscard]] std::optional<Timestamp> last_reply_finished() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace testsupport

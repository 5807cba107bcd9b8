// SPDX-License-Identifier: MIT
#include "tests/support/fake_gitea.hpp"

#include "tests/support/fake_gitea_checks.hpp"
#include "tests/support/fake_gitea_objects.hpp"
#include "tests/support/fake_gitea_organisations.hpp"
#include "tests/support/http_test_server.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <httplib.h>

namespace testsupport {

namespace {

using Json = nlohmann::ordered_json;
using Delivery = Answer::Delivery;
using namespace std::chrono_literals;

constexpr std::string_view kJsonType = "application/json;charset=utf-8";
constexpr std::string_view kMigratePath = "/api/v1/repos/migrate";

// Serves both as the filter behind migrations() and as the predicate wait_for_migrations() hands
// to the recorder, so the two count alike. The path must match exactly; a POST to another path
// under /api/v1/repos/ does not count.
bool is_migration(const RecordedRequest& request) {
    return request.method == "POST" && request.path == kMigratePath;
}

// Matches by prefix, so a GET of /api/v1/repos/search counts as a lookup just as a GET of a single
// repository does. Tests that wait for n lookups must count their searches in.
bool is_lookup(const RecordedRequest& request) {
    return request.method == "GET" && request.path.starts_with("/api/v1/repos/");
}

bool is_sync(const RecordedRequest& request) {
    return request.method == "POST" && request.path.starts_with("/api/v1/repos/") &&
           request.path.ends_with("/mirror-sync");
}

bool is_interval_change(const RecordedRequest& request) {
    return request.method == "PATCH" && request.path.starts_with("/api/v1/repos/");
}
constexpr std::string_view kExists = "The repository with the same name already exists.";
constexpr std::string_view kFilesExist =
    "Files already exist for this repository. Adopt them or delete them.";
// Gitea's default page of a listing ([api] DEFAULT_PAGING_NUM) and its cap (MAX_RESPONSE_ITEMS).
constexpr long long kDefaultPage = 30;
// An upper bound on what a client may ask for: search() takes the smaller of the two, so limit=200
// still yields pages of 50.
constexpr long long kMaxPage = 50;

using Clock = std::chrono::system_clock;

// Compact, one line feed at the end, invalid UTF-8 replaced: as Gitea's encoder writes JSON.
std::string to_body(const Json& value) {
    // The indent of -1 gives the compact form and `false` leaves non-ASCII text unescaped. The
    // replace handler matters because the default one throws on invalid UTF-8, and names and
    // messages taken from requests end up in these bodies.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The number between `prefix` and the next '-' of `name`: "slow-250-x" gives 250 for "slow-".
std::optional<int> number_after(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) {
        return std::nullopt;
    }
    const std::string_view rest = name.substr(prefix.size());
    // Without a '-' find() gives npos and substr() takes all that is left, so "status-500" reads
    // as 500 just as "status-500-x" does. A minus sign is taken for the separator: "slow--5"
    // leaves no digits and gives nothing.
    const std::string_view digits = rest.substr(0, rest.find('-'));
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole stretch must be a number. "slow-2x-a" stops at the 'x' and is refused, as is a
    // value too large for int; the name is then treated as though it lacked the prefix.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// The migration a name after `prefix` asks to go on: "MS-created-…" or "MS-gone-…".
std::optional<GoingOn> going_on_after(std::string_view name, std::string_view prefix) {
    const auto ms = number_after(name, prefix);
    // The search starts after the prefix so that the prefix's own '-' is not found. In
    // "goeson-200-created-x" it finds the one at index 10, which leaves "created-x" to compare
    // with the words below. An empty prefix works too, as answer_for_name uses it for the tail of
    // a "proxy-" name.
    const std::size_t end_at = name.find('-', prefix.size());
    if (!ms || end_at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view end = name.substr(end_at + 1);
    const std::array<std::pair<std::string_view, GoingOn::End>, 3> ends = {{
        {"created-", GoingOn::End::Created},
        {"gone-", GoingOn::End::Failed},
        {"removed-", GoingOn::End::Removed},
    }};
    for (const auto& [word, how] : ends) {
        // The words include their '-', so "goeson-200-created" with nothing after it asks for no
        // migration going on.
        if (end.starts_with(word)) {
            return GoingOn{.duration = std::chrono::milliseconds(*ms), .end = how};
        }
    }
    return std::nullopt;
}

// Two names are the same when neither sorts before the other. Using the maps' own comparator keeps
// lookups by name and the ordering of the case-insensitive maps in agreement.
bool same_name(std::string_view a, std::string_view b) {
    const CaseInsensitiveLess less;
    return !less(a, b) && !less(b, a);
}

// What a migration leaves once its clone is done at `when`, its mirror record holding
// `interval`.
HeldRepository migrated(const gitea::Migration& migration, std::string interval,
                        Clock::time_point when) {
    // Pure construction: nothing is held yet and created_at stays unset, for the caller to fill. A
    // repository that is no mirror gets the zero time as mirror_updated but keeps whatever
    // interval was passed.
    return {.owner = migration.owner,
            .name = migration.name,
            .mirror = migration.mirror,
            .original_url = gitea::without_credentials(migration.clone_addr),
            .mirror_interval = std::move(interval),
            .mirror_updated = migration.mirror ? gitea_time(when) : std::string(kGiteaZeroTime),
            .is_private = migration.is_private,
            .clone_address = gitea::clone_address(migration)};
}

// The row of `migration`, arrived at `arrived`, while its clone runs, and for ever once it failed.
HeldRepository shell_of(const gitea::Migration& migration, Clock::time_point arrived) {
    // The address is kept twice: without credentials as the original URL, and as
    // gitea::clone_address gives it. The mirror and privacy flags are taken over at once, so a
    // reader sees them while the clone still runs. finish_clone later replaces the whole row.
    HeldRepository shell = migration_shell(
        migration.owner, migration.name, gitea::without_credentials(migration.clone_addr), arrived);
    shell.mirror = migration.mirror;
    shell.is_private = migration.is_private;
    shell.clone_address = gitea::clone_address(migration);
    return shell;
}

// `text` percent-encoded as a query value.
std::string query_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Letters, digits and - . _ ~ go through as they are; each other byte becomes one %XX. A
        // space gives %20 and a two-byte UTF-8 character gives two escapes. The cast keeps bytes
        // above 0x7F from being formatted as negative numbers where char is signed.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        out += plain ? std::string(1, c) : fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
    return out;
}

// A whole number of a query, or `fallback` when it is absent or no number.
long long query_number(const httplib::Request& req, const char* key, long long fallback) {
    const std::string text = req.get_param_value(key);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The text must be a number to its last character: "10x", an empty value and one too large for
    // long long all give the fallback. Negative numbers do pass, so callers clamp the result
    // themselves.
    return text.empty() || error != std::errc{} || end != text.data() + text.size() ? fallback
                                                                                    : value;
}

// A user or organisation the server knows, by its canonical name.
struct Account {
    std::string name;
    std::size_t id = 0;
};

using Reply = std::pair<int, std::string>;

// Answers of one script, and how many requests have used it.
struct Script {
    std::vector<Answer> answers;
    std::size_t used = 0;

    // Hands out the answers in order and then repeats the last: with two answers A and B, four
    // requests get A, B, B, B. The list must not be empty, since size() - 1 would wrap; script()
    // erases empty lists and answer_for() tests for one. It changes `used`, so call it with
    // Impl::mutex held.
    Answer next() { return answers[std::min(used++, answers.size() - 1)]; }
};

} // namespace

// State and request handling behind FakeGitea. A migration request runs from handle() to
// answer_for(), which picks a script or reads the repository name, then to deliver(), which gets
// the reply from reply_to() or go_on() and shapes how it goes out. Reads and upkeep have shorter
// paths that compute their answers from `held`. Handlers run on server threads beside the test's
// own calls, hence the two mutexes. Those that wait do so through stop_signal, so that stop() can
// end them early.
struct FakeGitea::Impl {
    // Members are initialised in the order they are declared. `options` comes first and takes over
    // `o`, so recorder and with_created must read `options` and not the moved-from argument.
    // Moving `options` below them in the class would break this.
    explicit Impl(Options o)
        : options(std::move(o)), recorder(options.record_bodies, options.keep_requests),
          with_created(std::make_shared<const Options>(options)) {}

    // Const, so handler threads read it without a lock. Organisations created by request therefore
    // go into the copy behind with_created; code that must see them asks migration_options()
    // instead.
    const Options options;
    // Empty until start() and still set after stop(). So port() and base_url() go on asking it
    // once the server has stopped, and a second start() is refused.
    std::optional<HttpTestServer> http;
    // Lets stop() return at once when it has run already, as when a test stops the server and the
    // destructor calls stop() again.
    bool stopped = false;

    // A routed request passes through it in three steps: arrive() from begin_request,
    // reply_ready() once the handler has settled its reply, and finish() from the server's logger.
    // A handler that returns early must still call reply_ready().
    RequestRecorder recorder;

    // Guards what follows.
    mutable std::mutex mutex;
    // Signalled once, when stop() begins; held handlers wait on it.
    std::condition_variable stop_signal;
    // The condition both waits test under `mutex`. Because it stays true, a handler that begins to
    // wait after stop() has signalled returns immediately instead of missing the wake-up.
    bool stopping = false;

    // Keyed by the repo_name of the request body, without an owner and with case significant. The
    // upkeep maps below compare names without regard to case.
    std::map<std::string, Script> scripts;
    Script script_for_all;
    // One answer per repository name, whatever the owner. It is copied out and not used up, so it
    // applies to each later request for that name until replaced.
    std::map<std::string, UpkeepAnswer, CaseInsensitiveLess> sync_scripts;
    std::map<std::string, UpkeepAnswer, CaseInsensitiveLess> interval_scripts;
    // Threads of migrations going on after their answer; joined by stop().
    std::vector<std::thread> continuations;

    // Shared by handlers, continuation threads and the test's own calls. The code here calls it
    // without holding `mutex`, so its waits do not hold up the scripts or the stop signal.
    HeldRepositories held;

    // Guards the organisations created on request, and `with_created`: the options with those
    // among `organisations`, for the checks of a migration.
    mutable std::mutex organisations_mutex;
    std::vector<CreatedOrganisation> created_organisations;
    // Replaced as a whole when an organisation is created, never edited in place. A handler that
    // holds an earlier pointer goes on with an unchanging set of options.
    std::shared_ptr<const Options> with_created;

    // Takes organisations_mutex, which is not recursive. It must not be called with that mutex
    // held, and neither must what goes through it: organisation_named, user_named, owner_with_id,
    // owns and record_of.
    [[nodiscard]] std::shared_ptr<const Options> migration_options() const {
        const std::scoped_lock lock(organisations_mutex);
        return with_created;
    }

    // The test's clock when one is given, so timestamps of repositories and the Date header follow
    // a time the test controls. Sleeps do not: sleep_unless_stopped waits in real time.
    [[nodiscard]] Clock::time_point now() const {
        return options.clock ? options.clock() : Clock::now();
    }

    // Holds `repository`, made now unless it says when; its id, or nothing when the name is held.
    std::optional<std::size_t> hold(HeldRepository repository) {
        if (!repository.created_at) {
            repository.created_at = now();
        }
        return held.hold(std::move(repository));
    }

    // Opened once the body is read, so a record is whole when others first see it.
    void begin_request(const httplib::Request& req, std::string repo_name,
                       const nlohmann::json& body) {
        RecordedRequest record = recorded_request(req, options.record_bodies);
        record.repo_name = std::move(repo_name);
        // A discarded value means that the body did not parse, or that the handler passed one on
        // purpose because it expects no body, as read() and delete_repository() do. The record's
        // json is then left alone.
        if (options.record_bodies && !body.is_discarded()) {
            record.json = body;
        }
        recorder.arrive(std::move(record));
    }

    // Sleeps for `d` unless the server stops first; false when it stopped.
    bool sleep_unless_stopped(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        // wait_for returns the predicate's value when it ends, so a stop at any moment of the wait
        // gives false. A duration of zero does not sleep but still reports a stop that has begun;
        // deliver() uses it that way for trickled replies.
        return !stop_signal.wait_for(lock, d, [&] { return stopping; });
    }

    // Keeps the calling handler's thread occupied until stop() begins, so each stalled request
    // takes one of the server's worker threads for the rest of the run.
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

    // Json is the ordered variant, so the keys appear in the body as written here, message before
    // url. The url depends on the port in use, so tests that compare bodies should build theirs
    // through this function once the server has started.
    std::string error_body(const std::string& message) const {
        return to_body(Json{{"message", message}, {"url", base() + "/api/swagger"}});
    }

    std::string not_found_body() const {
        return to_body(Json{{"errors", nullptr},
                            {"message", "The target couldn't be found."},
                            {"url", base() + "/api/swagger"}});
    }

    // The token's user is 1, the organisations follow, owners only of held repositories last.
    std::optional<Account> user_named(std::string_view name) const {
        // The order decides which id a name gets when it fits several groups: a token's user who
        // also holds repositories is 1, and an organisation keeps its position-based id. The name
        // returned is the server's own spelling, not that of the request.
        if (same_name(name, options.owner)) {
            return Account{options.owner, 1};
        }
        if (auto organisation = organisation_named(name)) {
            return organisation;
        }
        if (auto first = held.first_held(name)) {
            // The id comes from the first repository held for that owner: if its id is 7, the
            // owner is 1007. The offset keeps these apart from the organisations, which count up
            // from 2.
            return Account{std::move(first->owner), 1000 + first->id};
        }
        return std::nullopt;
    }

    // The owner whose id is `uid`, as user_named numbers them.
    std::optional<std::string> owner_with_id(long long uid) const {
        if (uid == 1) {
            return options.owner;
        }
        const std::shared_ptr<const Options> current = migration_options();
        const auto& organisations = current->organisations;
        // The test for 2 or more comes first so that a smaller uid is not converted to a huge
        // unsigned index. uid 2 is organisations[0], uid 3 is organisations[1], the reverse of
        // organisation_named.
        if (uid >= 2 && static_cast<std::size_t>(uid - 2) < organisations.size()) {
            return organisations[static_cast<std::size_t>(uid - 2)];
        }
        // What is left up to 1000 belongs to nobody; this also catches negative ids before the
        // subtraction below.
        if (uid <= 1000) {
            return std::nullopt;
        }
        // uid 1007 looks for the owner whose first held repository has id 7. If that owner turns
        // out to be an organisation with id 3, the ids differ and 1007 names nobody, so no owner
        // answers to two ids.
        auto owner = held.owner_first_holding(static_cast<std::size_t>(uid - 1000));
        // The token's user and the organisations hold ids of their own.
        if (!owner || user_named(*owner)->id != static_cast<std::size_t>(uid)) {
            return std::nullopt;
        }
        return owner;
    }

    // Whether the token's user owns `repository`, so that it may delete it.
    bool owns(const HeldRepository& repository) const {
        const auto& not_owned = options.not_owned;
        const bool refused =
            std::any_of(not_owned.begin(), not_owned.end(), [&](const std::string& listed) {
                // An entry of not_owned may be an owner, which covers all of that owner's
                // repositories, or a full name, which covers one. Case does not matter in either.
                return same_name(listed, repository.owner) ||
                       same_name(listed, repository.full_name());
            });
        // A site admin passes before the refusals count, so not_owned has no effect together with
        // site_admin. Otherwise the owner must be the token's user or a known organisation, those
        // created by request included.
        return options.site_admin ||
               (!refused && (same_name(repository.owner, options.owner) ||
                             organisation_named(repository.owner).has_value()));
    }

    std::optional<Account> organisation_named(std::string_view name) const {
        const std::shared_ptr<const Options> current = migration_options();
        const auto& organisations = current->organisations;
        const auto it = std::find_if(organisations.begin(), organisations.end(),
                                     [&](const std::string& o) { return same_name(name, o); });
        if (it == organisations.end()) {
            return std::nullopt;
        }
        // The id is the position plus 2, as 1 is the token's user. It stays the same for the
        // server's lifetime because new organisations are appended and none is removed.
        return Account{*it, 2 + static_cast<std::size_t>(it - organisations.begin())};
    }

    // The visibility of the organisation `name`: "public" but for one created otherwise.
    std::string visibility_of(std::string_view name) const {
        const std::scoped_lock lock(organisations_mutex);
        for (const CreatedOrganisation& created : created_organisations) {
            if (same_name(created.name, name)) {
                return created.visibility;
            }
        }
        return "public";
    }

    // What the real server answers POST /api/v1/orgs: its checks, a name held by a user or an
    // organisation, else the organisation made.
    Reply create_organisation(const httplib::Request& req) {
        const auto checked =
            gitea::check_organisation(req.get_header_value("Authorization"),
                                      req.get_header_value("Content-Type"), req.body, options);
        if (const auto* refusal = std::get_if<gitea::Refusal>(&checked)) {
            return {refusal->status, error_body(refusal->message)};
        }
        const auto& request = std::get<gitea::OrganisationRequest>(checked);
        const auto& hidden = options.hidden_users;
        // Hidden users make a name taken although user_named does not know them, so a client may
        // find nothing under a name and still get 422 on creating it. This is worked out before
        // the lock below because user_named takes organisations_mutex itself; calling it with the
        // lock held would deadlock.
        const bool held_by_user =
            user_named(request.name).has_value() ||
            std::any_of(hidden.begin(), hidden.end(),
                        [&](const std::string& user) { return same_name(request.name, user); });
        const std::scoped_lock lock(organisations_mutex);
        const auto& known = with_created->organisations;
        // Looks through the organisations again, now under the lock. Two requests for one name may
        // both have passed the first look; the one that gets here second finds the other's entry
        // and is refused.
        if (held_by_user || std::any_of(known.begin(), known.end(), [&](const std::string& o) {
                return same_name(request.name, o);
            })) {
            return {422, error_body(fmt::format("user already exists [name: {}]", request.name))};
        }
        created_organisations.push_back({request.name, request.visibility});
        // Copies the options, extends the copy and swaps the pointer, so that migrations being
        // checked at this moment keep reading their own unchanged snapshot. The list of created
        // organisations is extended under the same lock, which keeps the two in step.
        auto extended = std::make_shared<Options>(*with_created);
        extended->organisations.push_back(request.name);
        with_created = std::move(extended);
        // Must agree with organisation_named. With two organisations configured, the new one makes
        // the size 3 and gets id 4, which is 2 plus its index 2.
        const std::size_t id = 1 + with_created->organisations.size();
        return {201,
                to_body(gitea::organisation_object(request.name, id, base(), request.visibility))};
    }

    Json record_of(const HeldRepository& repository) const {
        const auto owner = user_named(repository.owner);
        // The owner's id is looked up anew for each record, so it matches what the user and
        // organisation reads report. An owner that user_named does not know gets id 0.
        return gitea::repository_object(repository, owner ? owner->id : 0, base());
    }

    // Holds `repository` and returns its record; nothing when its name is held already.
    std::optional<Json> create(const HeldRepository& repository) {
        const auto id = hold(repository);
        if (!id) {
            return std::nullopt;
        }
        // Read back instead of using the argument, so that the record shows the row as held. The
        // argument serves only if the row was removed in between.
        return record_of(held.find(repository.owner, repository.name).value_or(repository));
    }

    // Makes the row of `migration`, arrived at `arrived`, as its clone begins; the 409 instead
    // when the name is held or its files are on disk.
    std::optional<Reply> make_row(const gitea::Migration& migration, Clock::time_point arrived) {
        // Looked at before the row is made, since files left on disk have a refusal of their own.
        // The name itself is not tested first: hold() reports the clash, so there is no gap
        // between a test and the insertion.
        if (held.has_files_without_row(migration.owner, migration.name)) {
            return Reply{409, error_body(std::string(kFilesExist))};
        }
        if (!hold(shell_of(migration, arrived))) {
            return Reply{409, error_body(std::string(kExists))};
        }
        return std::nullopt;
    }

    // Ends the clone of `migration` as `failure` says: its mirror record added and the row
    // filled, or the row left a shell and the refusal that failed the migration returned.
    std::variant<HeldRepository, gitea::Refusal> finish_clone(const gitea::Migration& migration,
                                                              CloneFailure failure) {
        // Returns without touching `held`, so the row made by make_row stays a shell. A retry of
        // the same name therefore meets the 409 for an existing repository.
        if (failure != CloneFailure::None) {
            return gitea::clone_refusal(failure, migration, options);
        }
        // The interval is settled only after the clone, so a refusal here also leaves the shell
        // behind, although the clone itself went well.
        auto interval = gitea::interval_after_clone(migration, options);
        if (auto* refusal = std::get_if<gitea::Refusal>(&interval)) {
            return std::move(*refusal);
        }
        HeldRepository done =
            migrated(migration, std::get<std::string>(std::move(interval)), now());
        // Fills the existing row instead of holding a new one, since the name is already taken by
        // its shell. now() is read at this point, so mirror_updated tells when the clone ended,
        // not when the request arrived.
        held.update(migration.owner, migration.name,
                    [&](HeldRepository& repository) { repository = done; });
        // Returns the row as held, or `done` if another request deleted it meanwhile, so the
        // caller has a record to report in either case.
        return held.find(migration.owner, migration.name).value_or(done);
    }

    // The answer a repository name asks for (see the header); the default when it asks none.
    Answer answer_for_name(const std::string& name) const {
        // A number outside 200 to 599 is not taken as a status, and the name goes on to the tests
        // below. The answer carries a body, so reply_to sends it unchanged and even "status-200-x"
        // makes no repository.
        if (const auto status = number_after(name, "status-");
            status && *status >= 200 && *status <= 599) {
            // These two statuses are defined to carry no body, so they get an empty one and not
            // the error object.
            const bool bodiless = *status == 204 || *status == 304;
            Answer answer{.status = *status, .body = bodiless ? "" : error_body("fake failure")};
            if (*status == 301 || *status == 302 || *status == 307 || *status == 308) {
                // With redirect_to set the client is sent to that base address, else back to this
                // server. The migrate path is appended in both cases, so redirect_to must not
                // contain it.
                const std::string& to = options.redirect_to.empty() ? base() : options.redirect_to;
                answer.headers = {{"Location", to + std::string(kMigratePath)}};
            }
            return answer;
        }
        // The client sees its connection close with no reply while the migration runs on in the
        // background. "goeson-200-created-x" ends 200 ms later with the repository in place.
        if (const auto going_on = going_on_after(name, "goeson-")) {
            return {.delivery = Delivery::Drop, .goes_on = going_on};
        }
        if (const auto status = number_after(name, "proxy-")) {
            // In "proxy-504-200-created-x" the search from index 6 finds the '-' after 504,
            // leaving "200-created-x" to read with an empty prefix. A name with no second '-'
            // gives npos, which plus one is 0; the whole name is then read, starts with no number
            // and falls through.
            const std::string_view rest = std::string_view(name).substr(name.find('-', 6) + 1);
            if (const auto going_on = going_on_after(rest, "")) {
                return {.status = *status, .goes_on = going_on};
            }
        }
        // These set a failure and no body, which sends reply_to through the full checks first. A
        // request with bad credentials is thus refused for those, and a passed one leaves a shell.
        const std::array<std::pair<std::string_view, CloneFailure>, 3> failing = {{
            {"authfail-", CloneFailure::Authentication},
            {"clonefail-", CloneFailure::Other},
            {"clonetimeout-", CloneFailure::TimedOut},
        }};
        for (const auto& [prefix, failure] : failing) {
            if (name.starts_with(prefix)) {
                return {.clone_failure = failure};
            }
        }
        if (const auto ms = number_after(name, "slow-")) {
            return {.delay = std::chrono::milliseconds(*ms)};
        }
        if (const auto ms = number_after(name, "trickle-")) {
            // Here `delay` is the pause between chunks, whereas for "slow-" it comes once before
            // the reply.
            return {.delivery = Delivery::Trickle, .delay = std::chrono::milliseconds(*ms)};
        }
        const std::string owner = options.owner + "/";
        // Takes Json and not a string so that full_name can be null or empty as well. The
        // ready-made body means that a success is reported while nothing is held.
        const auto created = [&](const Json& full_name) {
            return Answer{.status = 201,
                          .body = to_body({{"name", name}, {"full_name", full_name}})};
        };
        // Functions and not finished answers, so that only the matching entry is built and the 10
        // MiB body is not made for each request. The prefixes include their '-', which keeps
        // "drop-" from matching "dropmid-…" and "hostile-" from matching "hostilefail-…"; the
        // order of entries does not matter.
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
                 // The escape bytes and the line feed go into the body raw, unlike those of
                 // "hostile-", which to_body escapes. JSON does not allow them inside a string, so
                 // a strict parser rejects this body.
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

    // A script for the name wins over the script for all, and both win over what the name itself
    // asks for. A scripted name thus loses its prefix behaviour. The lock covers next(), which
    // counts uses, and is released before answer_for_name builds a body.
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

    // Status and body of the reply `answer` stands for, to a request that arrived at
    // `arrived`; makes the repository it reports, or the shell of one whose clone failed.
    std::pair<int, std::string> reply_to(const httplib::Request& req, const Answer& answer,
                                         const nlohmann::json& body, Clock::time_point arrived) {
        // Status 0 asks for what the server would answer itself: checks, row, clone, record. A
        // clone failure takes the same way whatever status or body the answer holds, since a clone
        // can fail only after the request was accepted.
        if (answer.status == 0 || answer.clone_failure != CloneFailure::None) {
            const auto checked = gitea::check_migration(req.get_header_value("Authorization"),
                                                        req.get_header_value("Content-Type"),
                                                        req.body, *migration_options());
            if (const auto* refusal = std::get_if<gitea::Refusal>(&checked)) {
                return {refusal->status, error_body(refusal->message)};
            }
            const auto& migration = std::get<gitea::Migration>(checked);
            // The row exists before the clone ends, as in go_on. From here on a second request for
            // the same name gets the 409, even if this one's clone fails.
            if (auto clash = make_row(migration, arrived)) {
                return *clash;
            }
            const auto cloned = finish_clone(migration, answer.clone_failure);
            if (const auto* failed = std::get_if<gitea::Refusal>(&cloned)) {
                return {failed->status, error_body(failed->message)};
            }
            return {201, to_body(record_of(std::get<HeldRepository>(cloned)))};
        }
        // A given body is sent as it stands and `held` is left alone, so what the client is told
        // and what the server holds may differ.
        if (answer.body) {
            return {answer.status, *answer.body};
        }
        // A scripted success without a body, say 201. The repository is made straight from the
        // request's JSON without the checks of credentials and content, because the script has
        // already decided the outcome.
        if (answer.status / 100 == 2) {
            const gitea::Migration requested =
                gitea::requested_migration(body, *migration_options());
            HeldRepository repository = migrated(requested, requested.mirror_interval, arrived);
            repository.created_at = arrived;
            // create() gives nothing when the name is held already. The scripted success is
            // reported all the same, with a record built from the request, and the held row stays
            // as it was.
            return {answer.status, to_body(create(repository).value_or(record_of(repository)))};
        }
        return {answer.status, error_body(answer.message)};
    }

    // Holds the repository `answer` goes on migrating, as being migrated, and starts the thread
    // that ends its migration; the reply the client gets instead when the server refuses it.
    std::optional<Reply> go_on(const httplib::Request& req, const Answer& answer,
                               Clock::time_point arrived) {
        // Runs the same checks as an ordinary migration while the client is still connected. A
        // refusal is thus returned as a normal reply, and deliver() then ignores the way of
        // delivery the answer asked for.
        auto checked = gitea::check_migration(req.get_header_value("Authorization"),
                                              req.get_header_value("Content-Type"), req.body,
                                              *migration_options());
        if (const auto* refusal = std::get_if<gitea::Refusal>(&checked)) {
            return Reply{refusal->status, error_body(refusal->message)};
        }
        const gitea::Migration migration = std::get<gitea::Migration>(std::move(checked));
        // The row exists from the start; the mirror record only once the clone is done.
        if (auto clash = make_row(migration, arrived)) {
            return clash;
        }
        // Counted before the thread starts, so a test that waits for migrations to end cannot see
        // a count of zero in between. Each call is matched by migration_ended() at the end of the
        // thread.
        held.migration_goes_on();
        std::lock_guard lock(mutex);
        // Captures copies because the request and the answer may be gone long before the thread
        // ends. `this` stays valid since stop() joins the threads and the destructor calls stop().
        continuations.emplace_back(
            [this, migration, going_on = *answer.goes_on, failure = answer.clone_failure] {
                // When the server stops first, the planned end is skipped and the row remains a
                // shell.
                if (sleep_unless_stopped(going_on.duration)) {
                    switch (going_on.end) {
                    case GoingOn::End::Created:
                        // The outcome is discarded because no client waits for it. It shows in the
                        // held row: filled, or still a shell if the clone failed.
                        static_cast<void>(finish_clone(migration, failure));
                        break;
                    case GoingOn::End::Failed:
                        // Nothing to do: the row was made as a shell, and that is what a failed
                        // migration leaves.
                        break;
                    case GoingOn::End::Removed:
                        held.remove(migration.owner, migration.name);
                        break;
                    }
                }
                // Outside the test above so that the count also goes down when the server stops
                // early; otherwise waits for the migrations to end would run into their timeout.
                held.migration_ended();
            });
        return std::nullopt;
    }

    // Carries `answer` out on the connection of `req`.
    void deliver(const httplib::Request& req, httplib::Response& res, const Answer& answer,
                 const nlohmann::json& body, Clock::time_point arrived) {
        // Comes before the delivery is looked at, so the background migration is under way even
        // when the connection is then stalled or dropped.
        if (answer.goes_on) {
            if (const auto refusal = go_on(req, answer, arrived)) {
                res.status = refusal->first;
                res.set_content(refusal->second, std::string(kJsonType));
                return;
            }
        }
        if (answer.delivery == Delivery::Stall) {
            // After the wait the connection is dropped below, so a stalled client never gets a
            // reply. Unless the answer goes on, no checks run and no repository is made.
            wait_until_stopped();
        }
        if (answer.delivery == Delivery::Stall || answer.delivery == Delivery::Drop) {
            drop_connection(req, res);
            return;
        }
        // An answer that goes on must not pass through reply_to, which would find the row just
        // made by go_on and answer 409. It gets its own status instead, 504 if none is set, as
        // from a proxy that gave up waiting.
        auto [status, text] = answer.goes_on
                                  ? Reply{answer.status == 0 ? 504 : answer.status,
                                          answer.body.value_or(error_body(answer.message))}
                                  : reply_to(req, answer, body, arrived);
        const bool trickle = answer.delivery == Delivery::Trickle;
        // The reply has been worked out by now, so with a delay the repository is already held
        // while the client still waits. For a trickle the delay belongs between chunks, and zero
        // here just tests for a stop.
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
        // The providers below are called after this function has returned, so the text must be
        // owned by them. Capturing the local string by reference would leave them reading freed
        // memory.
        auto shared = std::make_shared<const std::string>(std::move(text));
        if (trickle) {
            res.set_content_provider(
                shared->size(), type,
                [this, shared, pause = answer.delay](std::size_t offset, std::size_t length,
                                                     httplib::DataSink& sink) {
                    // Called again with a growing offset until the whole size is sent. The first
                    // chunk goes out at once and each later one after a pause; `length` is what
                    // remains and bounds the last chunk. A stop during a pause returns false,
                    // which ends the reply early.
                    return (offset == 0 || sleep_unless_stopped(pause)) &&
                           sink.write(shared->data() + offset, std::min(length, kTrickleChunk));
                });
            return;
        }
        res.set_content_provider(shared->size(), type,
                                 [shared](std::size_t, std::size_t, httplib::DataSink& sink) {
                                     // Content-Length announces the full size but half is sent: of
                                     // 100 bytes the client gets 50 and then the end of the
                                     // connection.
                                     sink.write(shared->data(), shared->size() / 2);
                                     return false; // httplib closes short of Content-Length
                                 });
    }

    void handle(const httplib::Request& req, httplib::Response& res, bool migrate) {
        // Read before parsing and delays, so that a repository's creation time is the arrival of
        // its request and not the moment of the reply.
        const Clock::time_point arrived = now();
        // The `false` turns exceptions off: malformed JSON gives a discarded value. Such a request
        // is still recorded and answered, and its checks read the raw req.body.
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        const auto name = body.find("repo_name"); // end() when body is no object
        // A missing name, or one that is no string, becomes empty. It matches none of the name
        // prefixes, but a script for all requests still applies to it.
        std::string repo_name =
            name != body.end() && name->is_string() ? name->get<std::string>() : "";
        begin_request(req, repo_name, body);
        // The `migrate` test comes first so that a request to an unknown path uses up no scripted
        // answer.
        deliver(req, res, migrate ? answer_for(repo_name) : not_found(), body, arrived);
        recorder.reply_ready();
    }

    Answer not_found() const { return {.status = 404, .body = not_found_body()}; }

    // Answers a read of what the server holds once the credentials pass with `scope`.
    void read(const httplib::Request& req, httplib::Response& res, std::string_view scope,
              const std::function<Reply()>& reply) {
        // Recorded before the credentials are checked, so refused reads count as requests too.
        begin_request(req, "", nlohmann::json(nlohmann::json::value_t::discarded));
        const auto refusal =
            gitea::check_credentials(req.get_header_value("Authorization"), scope, options);
        // `reply` is a function so that the lookup runs only once the credentials have passed. A
        // refused client thus gets the same answer whether or not the object exists.
        const auto [status, text] =
            refusal ? Reply{refusal->status, error_body(refusal->message)} : reply();
        res.status = status;
        res.set_content(text, std::string(kJsonType));
        recorder.reply_ready();
    }

    Reply found_or_not(const std::optional<Json>& object) const {
        return object ? Reply{200, to_body(*object)} : Reply{404, not_found_body()};
    }

    // What the real server answers a request that keeps owner/name up to date: the token's scope
    // and the repository first, then the sync or the interval change itself.
    Reply upkeep_reply(const httplib::Request& req, const std::string& owner,
                       const std::string& name, bool sync, const nlohmann::json& body) {
        auto target = write_target(req, owner, name);
        if (const Reply* refused = std::get_if<Reply>(&target)) {
            return *refused;
        }
        const HeldRepository& repository = std::get<HeldRepository>(target);
        return sync ? sync_reply(owner, name, repository)
                    : interval_change_reply(owner, name, repository, body);
    }

    // What a write to owner/name finds first, as the real server checks it: the token's scope,
    // then the repository. The refusal, or the repository to write to.
    std::variant<Reply, HeldRepository>
    write_target(const httplib::Request& req, const std::string& owner, const std::string& name) {
        // Comes before the lookup, so a token without the scope gets its refusal for a missing
        // repository too, and not the 404.
        if (const auto refusal = gitea::check_credentials(req.get_header_value("Authorization"),
                                                          "write:repository", options)) {
            return Reply{refusal->status, error_body(refusal->message)};
        }
        auto repository = held.find(owner, name);
        if (!repository) {
            return Reply{404, not_found_body()};
        }
        // A copy of the row as it was at this moment. Changes must go through held.update();
        // writing to the returned value would alter nothing on the server.
        return std::move(*repository);
    }

    // What the real server answers a sync of owner/name, held as `repository`.
    Reply sync_reply(const std::string& owner, const std::string& name,
                     const HeldRepository& repository) {
        // A repository still being migrated is refused as well, although its shell already has the
        // mirror flag, since its mirror record comes with the end of the clone.
        if (!repository.mirror || repository.being_migrated()) {
            return {400, error_body("Repository is not a mirror")};
        }
        // Queued by the real server; done at once here.
        held.update(owner, name,
                    [&](HeldRepository& synced) { synced.mirror_updated = gitea_time(now()); });
        return {200, ""};
    }

    // What the real server answers a PATCH of owner/name, held as `repository`, with `body`, as
    // far as its interval goes.
    Reply interval_change_reply(const std::string& owner, const std::string& name,
                                const HeldRepository& repository, const nlohmann::json& body) {
        const auto interval = body.find("mirror_interval"); // end() when body is no object
        if (interval == body.end() || !interval->is_string() || !repository.mirror ||
            repository.being_migrated()) {
            // A change that cannot apply is no error: without a string as interval, on a
            // repository that is no mirror, or during its migration, the client gets 200 and the
            // unchanged record. A client has to compare the interval in the reply to know.
            return {200, to_body(record_of(repository))};
        }
        const auto checked = gitea::check_interval_change(interval->get<std::string>(), options);
        if (const auto* refusal = std::get_if<gitea::Refusal>(&checked)) {
            return {refusal->status, error_body(refusal->message)};
        }
        // Stores the text that check_interval_change returned, not the one the client sent. The
        // update touches this one field, so a sync that ran in between is not undone by the older
        // copy in `repository`.
        held.update(owner, name, [&](HeldRepository& changed) {
            changed.mirror_interval = std::get<std::string>(checked);
        });
        // Read again so that the reply shows the new interval; `repository` still has the old one
        // and is used only if the row has gone.
        return {200, to_body(record_of(held.find(owner, name).value_or(repository)))};
    }

    // Answers a request that keeps owner/name up to date: its sync, or else its interval change.
    void keep_up(const httplib::Request& req, httplib::Response& res, bool sync) {
        const std::string owner = req.matches[1].str();
        const std::string name = req.matches[2].str();
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        begin_request(req, name, body);
        std::optional<UpkeepAnswer> scripted;
        {
            std::lock_guard lock(mutex);
            const auto& answers = sync ? sync_scripts : interval_scripts;
            if (const auto it = answers.find(name); it != answers.end()) {
                // Copied out under the lock, so that answering, which may write to `held`, happens
                // without it and a new script may replace the entry at the same time.
                scripted = it->second;
            }
        }
        if (scripted && scripted->drop) {
            drop_connection(req, res);
        } else {
            // A scripted status is answered with its message and changes nothing that is held. An
            // entry with status 0 and no drop behaves as if the name had no script.
            const auto [status, text] = scripted && scripted->status != 0
                                            ? Reply{scripted->status, error_body(scripted->message)}
                                            : upkeep_reply(req, owner, name, sync, body);
            res.status = status;
            // A successful sync has an empty text; skipping set_content leaves the reply without a
            // body and a content type.
            if (!text.empty()) {
                res.set_content(text, std::string(kJsonType));
            }
        }
        recorder.reply_ready();
    }

    // What the real server answers a DELETE of owner/name: the token's scope, the repository,
    // then whether the token's user owns it.
    Reply deletion_reply(const httplib::Request& req, const std::string& owner,
                         const std::string& name) {
        auto target = write_target(req, owner, name);
        if (const Reply* refused = std::get_if<Reply>(&target)) {
            return *refused;
        }
        // Tested after the existence of the repository, so a missing one gives 404 and not 403. On
        // refusal the row is kept.
        if (!owns(std::get<HeldRepository>(target))) {
            return {403, error_body("user should be the owner of the repo")};
        }
        held.remove(owner, name);
        return {204, ""};
    }

    void delete_repository(const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[2].str();
        begin_request(req, name, nlohmann::json(nlohmann::json::value_t::discarded));
        const auto [status, text] = deletion_reply(req, req.matches[1].str(), name);
        res.status = status;
        if (!text.empty()) {
            res.set_content(text, std::string(kJsonType));
        }
        recorder.reply_ready();
    }

    // Page `page` of `limit` of the search: the repositories of the owner with id `uid` (of
    // every owner without one), mirrors only when `mirrors_only`, by name. An owner's page costs
    // what it holds, not what the owner holds, however many pages are read.
    HeldPage listed_page(long long uid, bool mirrors_only, long long limit, long long page) const {
        // page and limit must both be at least 1, as search() ensures; a page of 0 would make the
        // offset negative and then huge. Page 3 with a limit of 50 starts at row 100.
        const auto from = static_cast<std::size_t>((page - 1) * limit);
        const auto count = static_cast<std::size_t>(limit);
        if (uid > 0) {
            const std::optional<std::string> owner = owner_with_id(uid);
            // An id that belongs to nobody gives an empty page with a total of zero, not an error.
            return owner ? held.page_of(*owner, from, count, mirrors_only) : HeldPage{};
        }
        // Without an owner all rows are copied, filtered and sorted for each page, so the cost
        // grows with everything held. The stable sort keeps repositories of one name but different
        // owners in the order of held.all() from page to page.
        std::vector<HeldRepository> found = held.all();
        std::erase_if(found, [&](const HeldRepository& repository) {
            return mirrors_only && !repository.mirror;
        });
        std::stable_sort(found.begin(), found.end(),
                         [](const HeldRepository& a, const HeldRepository& b) {
                             return CaseInsensitiveLess{}(a.name, b.name);
                         });
        // The total is taken after the filter and before the cut, so it counts the matches on all
        // pages. A page past the end comes back empty with the true total.
        HeldPage listed{.repositories = {}, .total = found.size()};
        for (std::size_t i = from; i < std::min(from + count, found.size()); ++i) {
            listed.repositories.push_back(std::move(found[i]));
        }
        return listed;
    }

    // GET /api/v1/repos/search: the repositories of the owner with id `uid` (of every owner
    // without), mirrors only with `mode=mirror`, by name, a page of them with the count of all
    // in X-Total-Count and the other pages in Link, as Gitea answers.
    Reply search(const httplib::Request& req, httplib::Response& res) const {
        // Takes `res` because a Reply has no room for headers; read() sets the status and body
        // afterwards. Absent or malformed numbers fall back without an error: no uid means all
        // owners, a limit of zero or less means 30, and a page below 1 becomes 1.
        const long long uid = query_number(req, "uid", 0);
        const long long asked = query_number(req, "limit", 0);
        const long long limit = asked <= 0 ? kDefaultPage : std::min(asked, kMaxPage);
        const long long page = std::max(query_number(req, "page", 1), 1LL);
        const bool mirrors_only = req.get_param_value("mode") == "mirror";
        const HeldPage found = listed_page(uid, mirrors_only, limit, page);
        const auto total = static_cast<long long>(found.total);
        Json data = Json::array();
        for (const HeldRepository& repository : found.repositories) {
            data.push_back(record_of(repository));
        }
        res.set_header("X-Total-Count", std::to_string(total));
        // Rounds up: 101 matches at 50 a page are (101 + 49) / 50 = 3 pages. No matches give 0
        // pages, which the links below allow for.
        const long long pages = (total + limit - 1) / limit;
        // Gitea's order of the links; the query's other members kept, in name order.
        const auto link = [&](long long to, std::string_view rel) {
            std::string query;
            std::map<std::string, std::string> members;
            for (const auto& [key, value] : req.params) {
                // A parameter given more than once keeps its first value, since emplace does not
                // overwrite. The assignment of "page" after the loop does, so the link carries the
                // new page and not the one asked for.
                members.emplace(key, value);
            }
            members["page"] = std::to_string(to);
            for (const auto& [key, value] : members) {
                query +=
                    (query.empty() ? "" : "&") + query_escaped(key) + "=" + query_escaped(value);
            }
            return fmt::format("<{}{}?{}>; rel=\"{}\"", base(), req.path, query, rel);
        };
        std::vector<std::string> links;
        if (page < pages) {
            links.push_back(link(page + 1, "next"));
            links.push_back(link(pages, "last"));
        }
        if (page > 1) {
            links.push_back(link(1, "first"));
            // A page past the end points back to the last real one: page 9 of 3 gives 3, not 8.
            // The inner max() keeps the link at page 1 when there are no matches at all.
            links.push_back(link(std::min(page - 1, std::max(pages, 1LL)), "prev"));
        }
        if (!links.empty()) {
            res.set_header("Link", fmt::format("{}", fmt::join(links, ",")));
        }
        return {200, to_body(Json{{"ok", true}, {"data", std::move(data)}})};
    }

    // Patterns match the whole path and httplib takes the first route that fits, so the catch-all
    // must stay the last GET. A new read goes above it, or it would be answered 404. The lambdas
    // use `base()` and `held` when called, not when installed.
    void install_reads() {
        httplib::Server& routes = http->routes();
        routes.Get("/api/v1/repos/search",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       read(req, res, "read:repository", [&] { return search(req, res); });
                   });
        routes.Get(R"(/api/v1/repos/([^/]+)/([^/]+))", [this](const httplib::Request& req,
                                                              httplib::Response& res) {
            // Captures by reference are fine here because read() calls the function before it
            // returns.
            read(req, res, "read:repository", [&] {
                const auto repository = held.find(req.matches[1].str(), req.matches[2].str());
                return found_or_not(repository ? std::optional(record_of(*repository))
                                               : std::nullopt);
            });
        });
        routes.Get("/api/v1/user", [this](const httplib::Request& req, httplib::Response& res) {
            read(req, res, "read:user",
                 [&] { return found_or_not(gitea::user_object(options.owner, 1, base())); });
        });
        routes.Get(R"(/api/v1/users/([^/]+))", [this](const httplib::Request& req,
                                                      httplib::Response& res) {
            read(req, res, "read:user", [&] {
                const auto user = user_named(req.matches[1].str());
                return found_or_not(
                    user ? std::optional(gitea::user_object(user->name, user->id, base()))
                         : std::nullopt);
            });
        });
        routes.Get(R"(/api/v1/orgs/([^/]+))", [this](const httplib::Request& req,
                                                     httplib::Response& res) {
            read(req, res, "read:organization", [&] {
                const auto organisation = organisation_named(req.matches[1].str());
                return found_or_not(organisation ? std::optional(gitea::organisation_object(
                                                       organisation->name, organisation->id, base(),
                                                       visibility_of(organisation->name)))
                                                 : std::nullopt);
            });
        });
        // GETs that fit no route above are recorded and answered 404 through handle(), which also
        // honours no scripts for them.
        routes.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            handle(req, res, false);
        });
    }

    // Run by start() after `http` is made and before it listens, so no request meets a half-built
    // table. Within a method the order counts: the specific POST routes come before the catch-all.
    void install_routes() {
        // Runs once the reply was written or writing it failed; a request no handler saw (a
        // GET, say) is still a request received.
        http->routes().set_logger(
            [this](const httplib::Request& req, const httplib::Response& res) {
                recorder.finish(req, res);
            });
        // Every reply, routed or not, as the real server's Go library dates them.
        http->routes().set_post_routing_handler(
            [this](const httplib::Request&, httplib::Response& res) {
                res.set_header("Date", http_date(now()));
            });
        http->routes().Post(std::string(kMigratePath),
                            [this](const httplib::Request& req, httplib::Response& res) {
                                handle(req, res, true);
                            });
        http->routes().Post(R"(/api/v1/repos/([^/]+)/([^/]+)/mirror-sync)",
                            [this](const httplib::Request& req, httplib::Response& res) {
                                keep_up(req, res, true);
                            });
        http->routes().Patch(R"(/api/v1/repos/([^/]+)/([^/]+))",
                             [this](const httplib::Request& req, httplib::Response& res) {
                                 keep_up(req, res, false);
                             });
        http->routes().Delete(R"(/api/v1/repos/([^/]+)/([^/]+))",
                              [this](const httplib::Request& req, httplib::Response& res) {
                                  delete_repository(req, res);
                              });
        http->routes().Post(
            "/api/v1/orgs", [this](const httplib::Request& req, httplib::Response& res) {
                // Recorded before the delay, so a test can see that the request has arrived while
                // the client is still waiting for its answer.
                begin_request(req, "", nlohmann::json::parse(req.body, nullptr, false));
                if (options.organisation_delay.count() > 0 &&
                    !sleep_unless_stopped(options.organisation_delay)) {
                    drop_connection(req, res);
                    recorder.reply_ready();
                    return;
                }
                const auto [status, text] = create_organisation(req);
                res.status = status;
                res.set_content(text, std::string(kJsonType));
                recorder.reply_ready();
            });
        http->routes().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            handle(req, res, false);
        });
        install_reads();
    }
};

FakeGitea::FakeGitea(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// The continuation threads use the Impl, and destroying a std::thread that was not joined ends the
// process. So they must be joined here, before impl_ goes.
FakeGitea::~FakeGitea() {
    stop();
}

void FakeGitea::start() {
    Impl& m = *impl_;
    // `http` stays set after stop(), so this also refuses to restart a stopped server; a test that
    // needs another one makes a new FakeGitea.
    if (m.http) {
        throw std::logic_error("FakeGitea::start() called twice");
    }
    m.http.emplace("fake gitea", HttpTestServerOptions{.tls = m.options.tls,
                                                       .cert_file = m.options.cert_file,
                                                       .key_file = m.options.key_file,
                                                       .bind_address = m.options.bind_address,
                                                       .worker_threads = m.options.worker_threads});
    // The routes refer to m.http and must be complete before it starts to accept connections.
    m.install_routes();
    m.http->start();
}

// The order is what makes this end: mark the stop, wake the waiting handlers, stop the server,
// then join the continuations. Does nothing before start() or on a second call.
void FakeGitea::stop() {
    Impl& m = *impl_;
    if (!m.http || m.stopped) {
        return;
    }
    m.stopped = true;
    {
        std::lock_guard lock(m.mutex);
        // Set under the mutex so that a handler cannot test the flag, find it false and then go to
        // sleep after the signal has passed.
        m.stopping = true;
    }
    // Must come before http->stop(). Stalled handlers wait for nothing else, so a server that
    // waits for its handlers would not finish.
    m.stop_signal.notify_all();
    m.http->stop();
    // No handler is left to start another.
    std::vector<std::thread> continuations;
    {
        std::lock_guard lock(m.mutex);
        // Moved out so that the joins below happen without the lock. The threads take the same
        // mutex when they wake in sleep_unless_stopped, and joining them while holding it would
        // deadlock.
        continuations.swap(m.continuations);
    }
    for (std::thread& thread : continuations) {
        thread.join();
    }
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

// Replaces an earlier script for the name and starts again at its first answer. An empty list
// removes it, so the name falls back to script_all and then to its prefix.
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
    // An empty list switches this script off, as answer_for skips it when it has no answers. All
    // names without a script of their own share one count, so the answers go out in order of the
    // requests, not per repository.
    impl_->script_for_all = {.answers = std::move(answers)};
}

// Unlike script(), this takes a single answer that is not used up. To get the ordinary behaviour
// back, set one with status 0 and no drop.
void FakeGitea::script_sync(const std::string& repo_name, UpkeepAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->sync_scripts[repo_name] = std::move(answer);
}

void FakeGitea::script_interval_change(const std::string& repo_name, UpkeepAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->interval_scripts[repo_name] = std::move(answer);
}

std::vector<RecordedRequest> FakeGitea::syncs() const {
    // Works on a copy of the records, so the result does not change as further requests arrive.
    std::vector<RecordedRequest> syncs = requests();
    std::erase_if(syncs, [](const RecordedRequest& request) { return !is_sync(request); });
    return syncs;
}

std::vector<RecordedRequest> FakeGitea::interval_changes() const {
    std::vector<RecordedRequest> changes = requests();
    std::erase_if(changes,
                  [](const RecordedRequest& request) { return !is_interval_change(request); });
    return changes;
}

bool FakeGitea::hold(HeldRepository repository) {
    return impl_->hold(std::move(repository)).has_value();
}

void FakeGitea::leave_files(const std::string& owner, const std::string& name) {
    impl_->held.leave_files(owner, name);
}

void FakeGitea::add_repository(const std::string& owner, const std::string& name) {
    // The result of hold() is ignored: if the name is held already, the call leaves the existing
    // repository as it is.
    hold({.owner = owner, .name = name});
}

std::vector<CreatedOrganisation> FakeGitea::created_organisations() const {
    // The list is appended to by handler threads, hence the lock and the copy. Organisations given
    // in the options are not part of it.
    const std::scoped_lock lock(impl_->organisations_mutex);
    return impl_->created_organisations;
}

std::vector<std::string> FakeGitea::repositories() const {
    std::vector<std::string> full_names;
    for (const HeldRepository& repository : impl_->held.all()) {
        full_names.push_back(repository.full_name());
    }
    return full_names;
}

std::optional<HeldRepository> FakeGitea::repository(const std::string& owner,
                                                    const std::string& name) const {
    return impl_->held.find(owner, name);
}

bool FakeGitea::wait_for_repository(const std::string& owner, const std::string& name,
                                    const RepositoryCondition& condition,
                                    std::chrono::milliseconds timeout) const {
    return impl_->held.wait_for(owner, name, condition, timeout);
}

std::size_t FakeGitea::migrations_going_on() const {
    return impl_->held.migrations_going_on();
}

bool FakeGitea::wait_for_migrations_to_end(std::chrono::milliseconds timeout) const {
    return impl_->held.wait_for_migrations_to_end(timeout);
}

std::vector<RecordedRequest> FakeGitea::requests() const {
    return impl_->recorder.requests();
}

std::size_t FakeGitea::request_count() const {
    return impl_->recorder.count();
}

std::vector<RecordedRequest> FakeGitea::migrations() const {
    std::vector<RecordedRequest> migrations = requests();
    std::erase_if(migrations,
                  [](const RecordedRequest& request) { return !is_migration(request); });
    return migrations;
}

std::size_t FakeGitea::migration_count() const {
    // Counts arrivals, not successes: refused, stalled and dropped migrations are in the number as
    // well.
    return migrations().size();
}

bool FakeGitea::wait_for_migrations(std::size_t n, std::chrono::milliseconds timeout) const {
    // Like migration_count(), this goes by recorded requests. An arrived migration may still be
    // without a reply; wait_for_replies() or wait_for_repository() fit a test that needs its
    // outcome.
    return impl_->recorder.wait_for_requests(n, &is_migration, timeout);
}

bool FakeGitea::wait_for_lookups(std::size_t n, std::chrono::milliseconds timeout) const {
    return impl_->recorder.wait_for_requests(n, &is_lookup, timeout);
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

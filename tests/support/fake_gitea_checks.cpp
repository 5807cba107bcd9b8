// SPDX-License-Identifier: MIT
#include "tests/support/fake_gitea_checks.hpp"

#include "tests/support/fake_gitea_objects.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <regex>

#include <fmt/format.h>

namespace testsupport::gitea {
namespace {

using Json = nlohmann::json;

// Members the server's decoder knows, by the JSON type they must have.
constexpr std::array<std::string_view, 10> kStringMembers = {
    "clone_addr", "auth_username", "auth_password",   "auth_token", "repo_owner",
    "repo_name",  "lfs_endpoint",  "mirror_interval", "service",    "description"};
// Together with kStringMembers this table drives the type check in bind_body. A member named in
// neither list passes through with whatever type it has, so a new member needs an entry in one of
// them to be checked.
constexpr std::array<std::string_view, 9> kBoolMembers = {"mirror", "lfs",           "private",
                                                          "wiki",   "milestones",    "labels",
                                                          "issues", "pull_requests", "releases"};

// Accepts anything with begin() and end(), so the member tables and the read-only token list share
// it. The comparison is exact, case included.
bool contains(const auto& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// ASCII only, whatever the locale.
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The migration name check, the scheme check and the percent-encoding all build on this, so
// widening it would change three rules at once.
bool is_alnum(char c) {
    return is_alpha(c) || (c >= '0' && c <= '9');
}

// Folds A to Z by adding 32 and leaves other bytes alone, so UTF-8 text keeps its length and its
// non-ASCII letters stay case-sensitive.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return out;
}

// How Go's JSON decoder names the kind of a value in its errors.
std::string_view kind_of(const Json& value) {
    // type_name() says "boolean" where Go says "bool"; the other names, such as "number" or
    // "array", pass through as they are.
    return value.is_boolean() ? "bool" : value.type_name();
}

// Matches without regard to ASCII case but returns the spelling held in the options: with an
// organisation "Acme", a request for "ACME" yields "Acme". Organisations are tried before the
// single owner, and nullopt means the name belongs to neither.
std::optional<std::string> known_owner(std::string_view name, const FakeGiteaOptions& options) {
    for (const std::string& owner : options.organisations) {
        if (lower(name) == lower(owner)) {
            return owner;
        }
    }
    return lower(name) == lower(options.owner) ? std::optional(options.owner) : std::nullopt;
}

// The body as a JSON object, or the binder's refusal. Form bodies are refused as unsupported.
std::variant<Json, Refusal> bind_body(std::string_view content_type, const std::string& body) {
    // Each refusal from the binder is a 422 with an empty "[]" field prefix, unlike the later
    // checks that put a field such as "[RepoName]" there.
    const auto refusal = [](std::string_view error) {
        return Refusal{422, fmt::format("[]: {}", error)};
    };
    if (content_type.find("json") == std::string_view::npos) {
        return refusal(content_type.empty() ? "Empty Content-Type" : "Unsupported Content-Type");
    }
    // A blank body counts as an empty object, so the request gets past the binder and
    // check_migration then refuses it for its missing clone_addr.
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
        return Json::object();
    }
    Json value;
    try {
        value = Json::parse(body);
    } catch (const Json::parse_error& e) {
        // The parser counts bytes from 1, hence the minus 1 below. For the body "{" it stops at
        // byte 2 of 1, past the end, which is reported as an early end; the test also keeps the
        // index within the body.
        return refusal(e.byte == 0 || e.byte > body.size()
                           ? "unexpected EOF"
                           : fmt::format("invalid character '{}' looking for beginning of value",
                                         body[e.byte - 1]));
    }
    // A bare null is let through like an object: items() then yields nothing, and
    // requested_migration finds no members in it.
    if (!value.is_object() && !value.is_null()) {
        return refusal(fmt::format(
            "json: cannot unmarshal {} into Go value of type structs.MigrateRepoOptions",
            kind_of(value)));
    }
    // nlohmann::json keeps its keys sorted, so with several mistyped members the alphabetically
    // first is reported, not the first in the body. For {"wiki": "x", "lfs": 1} the refusal names
    // lfs, a number where a bool belongs.
    for (const auto& [name, member] : value.items()) {
        const bool is_bool = contains(kBoolMembers, name);
        // A null member is accepted for either type and later reads as absent, that is "" or
        // false.
        if (!member.is_null() && (is_bool || contains(kStringMembers, name)) &&
            (is_bool ? !member.is_boolean() : !member.is_string())) {
            return refusal(fmt::format("json: cannot unmarshal {} into Go struct field "
                                       "MigrateRepoOptions.{} of type {}",
                                       kind_of(member), name, is_bool ? "bool" : "string"));
        }
    }
    return value;
}

// Whether `addr` starts with a URL scheme; the real server takes it for a local path otherwise.
// It also refuses schemes other than http, https and git, and loopback hosts: no test needs that.
bool has_scheme(std::string_view addr) {
    // Without a colon the whole address becomes the scheme, which the size comparison below
    // rejects. So "/srv/repo" has none, and neither has "git@host:repo", because '@' is not a
    // scheme character.
    const std::string_view scheme = addr.substr(0, addr.find(':'));
    return scheme.size() < addr.size() && !scheme.empty() && is_alpha(scheme[0]) &&
           std::all_of(scheme.begin(), scheme.end(),
                       [](char c) { return is_alnum(c) || c == '+' || c == '-' || c == '.'; });
}

// Go's Duration.String of whole seconds: "347h0m0s", "5m0s", "30s".
std::string format_interval(long long seconds) {
    // Hours are not folded into days, and lower units are written even when zero. For 5400 seconds
    // the minutes are 5400 / 60 % 60 = 30, which gives "1h30m0s".
    if (seconds >= 3600) {
        return fmt::format("{}h{}m{}s", seconds / 3600, seconds / 60 % 60, seconds % 60);
    }
    return seconds >= 60 ? fmt::format("{}m{}s", seconds / 60, seconds % 60)
                         : fmt::format("{}s", seconds);
}

// Whether the authority of `addr` carries a user or a password.
bool has_credentials(std::string_view addr) {
    const std::size_t scheme_end = addr.find("://");
    if (scheme_end == std::string_view::npos) {
        return false;
    }
    const std::string_view rest = addr.substr(scheme_end + 3);
    return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

// `text` percent-encoded as Go's url.UserPassword writes a user or password.
std::string userinfo_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Both '@' and ':' are missing from this list and get encoded, so a password containing
        // them cannot shift the separators that clone_address inserts: "p@s:1" becomes
        // "p%40s%3A1".
        if (is_alnum(c) || std::string_view("-._~$&+,;=").find(c) != std::string_view::npos) {
            out += c;
        } else {
            // The cast keeps a byte above 0x7F from being formatted as a negative number where
            // char is signed, so it gives exactly two hex digits.
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return out;
}

// The scopes a token of the fake carries, as Gitea lists them in its 1.23 refusal.
std::string token_scopes(bool read_only, const FakeGiteaOptions& options) {
    // The optional scopes bring their own comma, so no combination leaves a stray one. With both
    // read scopes and a writable token the result is
    // "read:organization,write:repository,read:user".
    std::string scopes = options.read_organization_scope ? "read:organization," : "";
    scopes += read_only ? "read:repository" : "write:repository";
    scopes += options.read_user_scope ? ",read:user" : "";
    return scopes;
}

} // namespace

std::optional<long long> interval_seconds(const std::string& text) {
    // Units are optional but must come in the order h, m, s, so "1h30m" matches and "30m1h" does
    // not. The limit of nine digits keeps std::stoll from throwing and the sum within long long:
    // 999999999 hours are about 3.6e12 seconds.
    static const std::regex kForm("(?:([0-9]{1,9})h)?(?:([0-9]{1,9})m)?(?:([0-9]{1,9})s)?");
    std::smatch parts;
    // Zero is the one number accepted without a unit.
    if (text == "0") {
        return 0;
    }
    // The empty text needs its own test, because every group of the pattern is optional and would
    // match it.
    if (text.empty() || !std::regex_match(text, parts, kForm)) {
        return std::nullopt;
    }
    const auto part = [&](int i) { return parts[i].matched ? std::stoll(parts[i].str()) : 0; };
    // Both "1h30m" and "90m" come to 5400 here, and format_interval then writes either as
    // "1h30m0s".
    return part(1) * 3600 + part(2) * 60 + part(3);
}

// `token T` (that case) or `Bearer T` (any case), exactly two fields; Basic is not imitated.
// Read-only tokens lack only write:repository; the read scopes are the server's for every token.
std::optional<Refusal> check_credentials(std::string_view authorization, std::string_view scope,
                                         const FakeGiteaOptions& options) {
    static const std::regex kCredentials(R"((token|[Bb][Ee][Aa][Rr][Ee][Rr]) +([^ ]+) *)");
    std::match_results<std::string_view::const_iterator> parts;
    if (!std::regex_match(authorization.begin(), authorization.end(), parts, kCredentials)) {
        return Refusal{401, "token is required"};
    }
    const std::string token = parts[2].str();
    // Read-only tokens are looked up before the comparison with options.token, so they are
    // accepted although they differ from it.
    const bool read_only = contains(options.read_only_tokens, token);
    const bool newer = options.flavour == GiteaFlavour::Gitea126;
    // An empty options.token turns this comparison off, and any well-formed token then counts as
    // known.
    if (!read_only && !options.token.empty() && token != options.token) {
        return Refusal{401, newer ? "invalid username, password or token"
                                  : "user does not exist [uid: 0, name: ]"};
    }
    // A scope not named here falls through to true, so a caller that asks for a new one gets no
    // 403 until a branch is added.
    const bool has_scope = scope == "write:repository"     ? !read_only
                           : scope == "read:user"          ? options.read_user_scope
                           : scope == "read:organization"  ? options.read_organization_scope
                           : scope == "write:organization" ? options.write_organization_scope
                                                           : true;
    // The Gitea126 flavour words the 403 differently and adds the scopes the token does have; the
    // others use the shorter message below.
    if (!has_scope && newer) {
        return Refusal{403, fmt::format("token does not have at least one of required scope(s), "
                                        "required=[{}], token scope={}",
                                        scope, token_scopes(read_only, options))};
    }
    if (!has_scope) {
        return Refusal{403, fmt::format("token does not have at least one of required scope(s): "
                                        "[{}]",
                                        scope)};
    }
    return std::nullopt;
}

Migration requested_migration(const Json& body, const FakeGiteaOptions& options) {
    const auto text = [&](const char* name) {
        const auto member = body.find(name); // end() when body is no object
        return member != body.end() && member->is_string() ? member->get<std::string>() : "";
    };
    const std::string owner = text("repo_owner");
    const auto flag = [&](const char* name) {
        const auto member = body.find(name);
        return member != body.end() && member->is_boolean() && member->get<bool>();
    };
    // An absent owner means options.owner. An unknown one is kept as typed, so that
    // check_migration can quote it in its refusal.
    return {
        .owner = owner.empty() ? options.owner : known_owner(owner, options).value_or(owner),
        .name = text("repo_name"),
        .clone_addr = text("clone_addr"),
        .mirror = flag("mirror"),
        .mirror_interval = text("mirror_interval"),
        .is_private = flag("private"),
        .description = text("description"),
        .auth_username = text("auth_username"),
        .auth_password = text("auth_password"),
    };
}

std::variant<Migration, Refusal> check_migration(std::string_view authorization,
                                                 std::string_view content_type,
                                                 const std::string& body,
                                                 const FakeGiteaOptions& options) {
    // Credentials come before the body, so a bad token gets its 401 even when the body is
    // malformed. The order of the checks from here on decides which message a request with several
    // mistakes receives.
    if (auto refusal = check_credentials(authorization, "write:repository", options)) {
        return *refusal;
    }
    const auto bound = bind_body(content_type, body);
    if (const auto* refusal = std::get_if<Refusal>(&bound)) {
        return *refusal;
    }
    Migration migration = requested_migration(std::get<Json>(bound), options);
    const std::string& name = migration.name;
    // This precedes the name check, so an empty object is answered with "[CloneAddr]: Required"
    // rather than with the missing name.
    if (migration.clone_addr.empty()) {
        return Refusal{422, "[CloneAddr]: Required"};
    }
    if (name.empty()) {
        return Refusal{422, "[RepoName]: Required"};
    }
    if (!std::all_of(name.begin(), name.end(),
                     [](char c) { return is_alnum(c) || c == '-' || c == '_' || c == '.'; })) {
        return Refusal{422, "[RepoName]: AlphaDashDot"};
    }
    // The size in bytes is also the number of characters, as the check above has let only ASCII
    // through.
    if (name.size() > 100) {
        return Refusal{422, "[RepoName]: MaxSize"};
    }
    // Gitea's MaxSize counts characters, not bytes.
    const auto characters =
        std::count_if(migration.description.begin(), migration.description.end(),
                      [](char c) { return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U; });
    // UTF-8 continuation bytes were left out of the count, so 2048 two-byte letters pass although
    // they take 4096 bytes.
    if (characters > 2048) {
        return Refusal{422, "[Description]: MaxSize"};
    }
    // The owner is already in canonical form if it was known, so this second lookup fails only for
    // a name that requested_migration kept as typed.
    if (!known_owner(migration.owner, options)) {
        return Refusal{422, fmt::format("user does not exist [uid: 0, name: {}]", migration.owner)};
    }
    // A "file:" address has a valid scheme and would pass has_scheme, so it is tested separately,
    // in lower case to catch "FILE:" too.
    if (!has_scheme(migration.clone_addr) || lower(migration.clone_addr).starts_with("file:")) {
        return Refusal{422, "You are not allowed to import local repositories."};
    }
    if (options.flavour == GiteaFlavour::Forgejo && has_credentials(migration.clone_addr)) {
        return Refusal{422, "The URL contains credentials."};
    }
    if (name == "." || name == ".." || name == "-") {
        return Refusal{422, fmt::format("The username '{}' is reserved.", name)};
    }
    // The name is folded first, so "Repo.GIT" is refused as well; the message quotes the suffix in
    // lower case.
    for (const std::string_view suffix : {".git", ".wiki", ".rss", ".atom"}) {
        if (lower(name).ends_with(suffix)) {
            return Refusal{422,
                           fmt::format("The pattern '*{}' is not allowed in a username.", suffix)};
        }
    }
    // The name ".." itself was refused above as reserved; this catches the dots inside a longer
    // name such as "a..b".
    if (name.find("..") != std::string::npos) {
        return Refusal{422, fmt::format("The username '{}' contains invalid characters.", name)};
    }
    return migration;
}

std::variant<std::string, Refusal> interval_after_clone(const Migration& migration,
                                                        const FakeGiteaOptions& options) {
    const std::string& interval = migration.mirror_interval;
    // The interval is not looked at when the request is no mirror, so even an unparsable one does
    // no harm there.
    if (!migration.mirror || interval.empty()) {
        return migration.mirror ? "8h0m0s" : "";
    }
    const auto seconds = interval_seconds(interval);
    if (!seconds) {
        return server_error(fmt::format("time: invalid duration \"{}\"", interval), options);
    }
    const long long minimum = options.min_interval.count();
    // Zero is exempt from the minimum and comes back as "0s".
    if (*seconds != 0 && *seconds < minimum) {
        return server_error(fmt::format("interval {} is set below Minimum Interval of {}",
                                        format_interval(*seconds), format_interval(minimum)),
                            options);
    }
    return format_interval(*seconds);
}

Refusal clone_refusal(CloneFailure failure, const Migration& migration,
                      const FakeGiteaOptions& options) {
    // git's own words, quoted by the server with the address it cloned, credentials removed.
    const std::string address = without_credentials(migration.clone_addr);
    switch (failure) {
    case CloneFailure::Authentication:
        return {422, fmt::format("Authentication failed: Clone: exit status 128 - fatal: "
                                 "Authentication failed for '{}/'.",
                                 address)};
    case CloneFailure::TimedOut:
        // Unlike the other failures this is a 500, so server_error may blank its text.
        return server_error("clone timed out, consider increasing [git.timeout] MIGRATE in "
                            "app.ini, underlying err: context deadline exceeded",
                            options);
    // None has no answer of its own and would get the "not found" text, so callers should ask only
    // after a failure.
    case CloneFailure::Other:
    case CloneFailure::None:
        break;
    }
    return {422, fmt::format("Migration failed: Clone: exit status 128 - fatal: repository '{}/' "
                             "not found.",
                             address)};
}

Refusal server_error(std::string text, const FakeGiteaOptions& options) {
    // Only the message depends on the mode and the caller; the status stays 500 when the text is
    // withheld.
    const bool shown = !options.production_mode || options.site_admin;
    return {500, shown ? std::move(text) : std::string()};
}

std::string clone_address(const Migration& migration) {
    const std::string& addr = migration.clone_addr;
    const std::size_t scheme_end = addr.find("://");
    // Without "://" there is no place to insert credentials, and without a user and password there
    // is nothing to insert; the address then stays as given, including credentials it already
    // carries.
    if (scheme_end == std::string::npos ||
        (migration.auth_username.empty() && migration.auth_password.empty())) {
        return addr;
    }
    const std::string bare = without_credentials(addr);
    std::string userinfo = userinfo_escaped(migration.auth_username);
    // The colon is written only with a password, so a user alone gives "me@", and a password alone
    // gives ":secret@".
    if (!migration.auth_password.empty()) {
        userinfo += ':' + userinfo_escaped(migration.auth_password);
    }
    return bare.substr(0, scheme_end + 3) + userinfo + '@' + bare.substr(scheme_end + 3);
}

std::variant<std::string, Refusal> check_interval_change(const std::string& interval,
                                                         const FakeGiteaOptions& options) {
    const auto seconds = interval_seconds(interval);
    // An empty interval is refused here, whereas interval_after_clone takes it as a request for
    // the default.
    if (!seconds) {
        return Refusal{422, fmt::format("time: invalid duration \"{}\"", interval)};
    }
    const long long minimum = options.min_interval.count();
    if (*seconds != 0 && *seconds < minimum) {
        return Refusal{422, fmt::format("invalid mirror interval: {} is below minimum interval: {}",
                                        format_interval(*seconds), format_interval(minimum))};
    }
    return format_interval(*seconds);
}

} // namespace testsupport::gitea

// SPDX-License-Identifier: MIT
#include "core/repo_creator.hpp"

#include "core/gitea/error_message.hpp"
#include "core/gitea/migration_leftover.hpp"
#include "core/gitea/path_segment.hpp"
#include "core/gitea/whole_run_refusal.hpp"
#include "core/net/url_credentials.hpp"
#include "core/util/go_duration.hpp"
#include "core/util/json_teardown.hpp"
#include "core/util/random_interval.hpp"
#include "core/util/text.hpp"

#include <exception>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace core {
namespace {

// Turns one migration request at a time into an Outcome. The request is first checked for text
// that JSON cannot carry, then written out as a body and posted with the instance's headers; the
// reply, or the lack of one, is then judged into a kind, a reason and a one-entry record. The
// judging functions are free functions that keep no state, while the address, the headers and the
// transport are set at construction and read by the const methods. Lookups, syncs, interval
// changes and removals go through the same transport, but leave the judging to functions of their
// own.
constexpr std::string_view MIGRATE_PATH = "/api/v1/repos/migrate";
constexpr long CREATED = 201;
constexpr long CONFLICT = 409;

// Absent text counts as valid because it is left out of the body altogether.
bool valid_or_absent(const std::optional<std::string>& text) {
    return !text || is_valid_utf8(*text);
}

// The outcome of a request whose URL, owner or GitHub token is not valid UTF-8, which cannot be
// sent in a JSON body and so is refused before it is; nothing when all are valid.
std::optional<Outcome> unsendable_text_outcome(const MigrationRequest& request) {
    // This has to run before the body is built: the JSON library throws on text that is not UTF-8,
    // and create_repository_mirror would take that exception for memory running out.
    if (is_valid_utf8(request.clone_url()) && valid_or_absent(request.owner()) &&
        valid_or_absent(request.auth_token())) {
        return std::nullopt;
    }
    constexpr std::string_view why = "the URL, the group or the GitHub token is not valid UTF-8";
    // The URL and the name are kept byte for byte so that the caller can match the outcome to its
    // entry; the record escapes the name's control characters.
    return Outcome{.url = std::string(request.clone_url()),
                   .name = std::string(request.repo_name()),
                   .judgement = {.kind = OutcomeKind::refused, .reason = std::string(why)},
                   .record = fmt::format("Cant create {} project. Reason: {}",
                                         escape_control_characters(request.repo_name()), why)};
}

// One request planned from its parts, as the named forms of the creator take them.
MigrationRequest planned_alone(const std::string& url, const std::optional<std::string>& owner,
                               const std::optional<std::string>& github_token, bool private_mirror,
                               int mirror_interval_hours) {
    // The terms are made for this one request and shared with nobody else. The whole hours convert
    // without loss to the unit the plan keeps.
    return plan_migration(
        url, std::make_shared<const MigrationTerms>(MigrationTerms{owner, github_token}),
        private_mirror, /*sends_source_token=*/true, std::chrono::hours(mirror_interval_hours));
}

// `text` as a JSON string, quoted and escaped. `text` is valid UTF-8.
std::string json_string(std::string_view text) {
    // dump() adds the quotes and the escapes, so the result can be placed in a format string's
    // argument as it is. It throws on bytes that are not UTF-8, hence the precondition.
    return nlohmann::json(std::string(text)).dump();
}

// An empty string is returned as such, not as nothing, so a caller that cannot use an empty text
// must test for it. A member of another type, such as null or a number, counts as absent.
std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string()) {
        return std::nullopt;
    }
    return member->get<std::string>();
}

// What a status other than 201 says about the repository.
OutcomeKind kind_of_failure(long status_code) {
    // Has to come before the range below, which includes 409 and would make it a refusal.
    if (status_code == CONFLICT) {
        return OutcomeKind::already_exists;
    }
    // Redirects count as refusals too: 302 and 422 both end here, while 503 goes on to the next
    // range and 200 falls through to unknown.
    if (status_code >= 300 && status_code < 500) {
        return OutcomeKind::refused;
    }
    if (status_code >= 500 && status_code < 600) {
        return OutcomeKind::server_error;
    }
    // Another success, or a status outside HTTP's classes: the server may have acted on it.
    return OutcomeKind::unknown;
}

// A reply body as a record shows it: on the record's one line, without the line break that
// ends every Gitea error body.
std::string shown_body(std::string_view body) {
    // The two-character break is tried first; otherwise a body ending in "\r\n" would lose its
    // "\n" alone and show an escaped "\r". One break at most is removed, so of "a\n\n" the first
    // stays and is escaped.
    if (body.ends_with("\r\n")) {
        body.remove_suffix(2);
    } else if (body.ends_with('\n')) {
        body.remove_suffix(1);
    }
    return escape_control_characters(body);
}

} // namespace

// Builds the object in one pass: the members that are always sent come first, then those that
// apply, then the closing brace. Throws when memory runs out or a text is not UTF-8, so callers
// check the request's texts beforehand.
std::string migration_body(const MigrationRequest& request) {
    // The members are fixed, so the object is written as text and only its strings go through
    // the JSON library. A library object would allocate again to be destroyed, where running out
    // of memory cannot be reported but only end the process.
    // The address's user name and password go beside it, never inside: Forgejo (11.0.4 and
    // later) refuses an address with credentials, and Gitea puts the two back into the address
    // it clones.
    const UrlCredentials clone = split_url_credentials(request.clone_url());
    // Doubled braces are the format library's way to write one, so this opens the object and
    // leaves it open. Each optional member below brings its own leading comma, which is valid JSON
    // because these members always precede it. A bool is formatted as true or false, just as JSON
    // writes it.
    std::string body =
        fmt::format(R"({{"repo_name":{},"wiki":true,"private":{},)"
                    R"("mirror_interval":"{}","mirror":true,"lfs":true,)"
                    R"("clone_addr":{})",
                    json_string(request.repo_name()), request.private_mirror,
                    go_duration_text(request.mirror_interval), json_string(clone.address));
    // User name and password are tested apart, since an address may carry one without the other.
    if (!clone.username.empty()) {
        body += fmt::format(R"(,"auth_username":{})", json_string(clone.username));
    }
    if (!clone.password.empty()) {
        body += fmt::format(R"(,"auth_password":{})", json_string(clone.password));
    }
    // An owner that is given but empty is left out like an absent one, and the same holds for the
    // token below.
    if (const auto& owner = request.owner(); owner && !owner->empty()) {
        body += fmt::format(R"(,"repo_owner":{})", json_string(*owner));
    }
    if (const auto& token = request.auth_token(); token && !token->empty()) {
        body += fmt::format(R"(,"auth_token":{})", json_string(*token));
    }
    if (!request.description().empty()) {
        body += fmt::format(R"(,"description":{})", json_string(request.description()));
    }
    body += '}';
    return body;
}

std::string RepositoryCreator::migration_body(const std::string& url, int mirror_interval_hours,
                                              const std::optional<std::string>& group_name,
                                              const std::optional<std::string>& auth_token,
                                              bool private_mirror) {
    // The qualification is needed: inside the class the plain name finds the member functions and
    // hides the free one.
    return core::migration_body(
        planned_alone(url, group_name, auth_token, private_mirror, mirror_interval_hours));
}

// Judges in a fixed order: a 409 about files without a repository, then other statuses than 201,
// then a 201 whose body cannot be used, and last a creation. Each step relies on the ones before
// it having returned.
Outcome judge_reply(const std::string& url, const std::string& name, const Reply& reply,
                    const ReplyTerms& terms) {
    // With exceptions turned off, a body that is not JSON gives a discarded value instead of a
    // throw. That value is not an object, so a 201 with such a body ends as unknown below.
    nlohmann::json record = nlohmann::json::parse(reply.body, nullptr, false);
    const JsonTeardown teardown_record(record);
    // Every return of this function goes through here, so that kind, reason and run refusal are
    // filled in alike.
    const auto outcome = [&](OutcomeKind kind, std::string message, std::string full_name = {}) {
        Judgement judgement{
            .kind = kind, .status = reply.status_code, .full_name = std::move(full_name)};
        if (kind != OutcomeKind::created) {
            // Gitea's error bodies say why in their `message`; anything else speaks for itself.
            judgement.reason = gitea_message(reply.body).value_or(reply.body);
        }
        // Worked out before the return below moves the judgement away. An unreadable 201 is
        // examined as well, since its kind is unknown rather than created.
        std::optional<RunRefusal> refusal =
            kind != OutcomeKind::created
                ? whole_run_refusal(judgement, terms.owner_given, terms.interval_given)
                : std::nullopt;
        return Outcome{.url = url,
                       .name = name,
                       .judgement = std::move(judgement),
                       .record = std::move(message),
                       .run_refusal = std::move(refusal)};
    };
    // Must precede the general branch, where a 409 means that the name is already held by a
    // repository. The judgement still carries the status 409, though the record's text does not
    // show it.
    if (reply.status_code == CONFLICT &&
        files_without_repository(gitea_message(reply.body).value_or(""))) {
        // With holder "mirrors" and name "tool" this is "mirrors/tool"; without a holder it is
        // "tool".
        const std::string where =
            terms.name_holder.empty() ? name : fmt::format("{}/{}", terms.name_holder, name);
        return outcome(OutcomeKind::refused,
                       fmt::format("Cant create {} project: the Gitea server's disk holds files "
                                   "for {} without a repository; its site admin must adopt or "
                                   "delete them",
                                   escape_control_characters(name),
                                   escape_control_characters(where)));
    }
    // Past this branch the status is 201, which is why the texts below can spell that number out.
    if (reply.status_code != CREATED) {
        return outcome(kind_of_failure(reply.status_code),
                       fmt::format("Cant create {} project. Status code: {}. Reason: {}",
                                   escape_control_characters(name), reply.status_code,
                                   shown_body(reply.body)));
    }
    // A 201 that names no repository is not taken as a creation: the kind stays unknown, so that
    // the caller can still look the name up.
    const auto unusable = [&](std::string_view why) {
        return outcome(OutcomeKind::unknown,
                       fmt::format("Repository {} may have been created, but the reply {}. "
                                   "Status code: 201. Reason: {}",
                                   escape_control_characters(name), why, shown_body(reply.body)));
    };
    if (!record.is_object()) {
        return unusable("is not a JSON object");
    }
    // The name shown and the full name stored may differ: when the reply gives just a short name,
    // the record shows that and the judgement's full name stays empty.
    const auto created = [&](const std::string& shown_name) {
        return outcome(
            OutcomeKind::created,
            fmt::format("Repository {} has been created", escape_control_characters(shown_name)),
            string_member(record, "full_name").value_or(""));
    };
    // An empty full name is passed over like a missing one, and the short name is tried next.
    if (const auto full_name = string_member(record, "full_name");
        full_name && !full_name->empty()) {
        return created(*full_name);
    }
    if (const auto short_name = string_member(record, "name")) {
        return created(*short_name);
    }
    return unusable("names no repository");
}

// Whether the request was sent decides the kind. If it was not, the server cannot have acted and
// the entry is unreachable; if it was, the migration may be under way and the effect is unknown.
Outcome judge_transport_error(const std::string& url, const std::string& name,
                              const TransportError& error) {
    // libcurl's text does not say which request failed, so the record names the URL. The two
    // line breaks are the record's own; those of the URL and of libcurl's text are escaped.
    return Outcome{
        .url = url,
        .name = name,
        .judgement = {.kind = error.request_sent ? OutcomeKind::unknown : OutcomeKind::unreachable,
                      .reason = error.description},
        .record = fmt::format("Connection not established. \n{}\n{}", shown_url(url),
                              escape_control_characters(error.description)),
        .local_fault = error.local_fault};
}

// The settings are moved into the transport, so the methods below read the time-outs back from
// there.
RepositoryCreator::RepositoryCreator(std::string git_url, Headers headers,
                                     TransferSettings settings)
    : git_url_(std::move(git_url)), headers_(std::move(headers)), transport_(std::move(settings)) {}

// The token is put into the headers once, and each request of the instance then carries it.
RepositoryCreator RepositoryCreator::for_token(std::string git_url, const std::string& token,
                                               TransferSettings settings) {
    return {std::move(git_url), Headers{{"Authorization", "token " + token}}, std::move(settings)};
}

// Works in two stages, and the stage that fails decides what is reported: up to the finished body
// nothing has been sent, while from send_migration on the request may have reached the server.
// Work that can throw must stay inside one of the two try blocks, because an exception leaving a
// noexcept function ends the process.
Outcome
RepositoryCreator::create_repository_mirror(const MigrationRequest& request) const noexcept {
    // Declared outside the first try block because the second one sends it.
    std::string body;
    try {
        if (auto refused = unsendable_text_outcome(request)) {
            return std::move(*refused);
        }
        body = core::migration_body(request);
    } catch (...) {
        // Memory ran out before the request left: the entry was not started.
        return memory_ran_out(OutcomeKind::not_started);
    }
    // The outer block is there for the inner handler, whose own strings need memory and may throw
    // in turn.
    try {
        try {
            return send_migration(request, body);
        } catch (const std::exception& error) {
            // Whether the request left is not known here, so neither is its effect.
            return Outcome{.url = std::string(request.clone_url()),
                           .name = std::string(request.repo_name()),
                           .judgement = {.kind = OutcomeKind::unknown, .reason = error.what()},
                           .record = fmt::format("Cant create {} project. Reason: {}",
                                                 escape_control_characters(request.repo_name()),
                                                 escape_control_characters(error.what()))};
        }
    } catch (...) {
        // Not even the outcome could be made: whether the request left is not known.
        return memory_ran_out(OutcomeKind::unknown);
    }
}

Outcome RepositoryCreator::create_repository_mirror(const std::string& github_url,
                                                    const std::optional<std::string>& group_id,
                                                    const std::optional<std::string>& auth_token,
                                                    bool private_mirror) const noexcept {
    // Optional so that it can outlive the try block that fills it. The handler returns, so it
    // holds a value wherever it is dereferenced below.
    std::optional<MigrationRequest> request;
    try {
        request = planned_alone(github_url, group_id, auth_token, private_mirror,
                                draw_mirror_interval_hours());
    } catch (...) {
        // As when the body could not be built: nothing was sent.
        return memory_ran_out(OutcomeKind::not_started);
    }
    return create_repository_mirror(*request);
}

Outcome RepositoryCreator::create_new_project(const std::string& url,
                                              const std::optional<std::string>& group_name,
                                              const std::optional<std::string>& auth_token,
                                              bool private_mirror) const {
    const MigrationRequest request =
        planned_alone(url, group_name, auth_token, private_mirror, draw_mirror_interval_hours());
    // The same check as in the form that does not throw, made here because send_migration takes a
    // finished body and does not look at the texts.
    if (auto refused = unsendable_text_outcome(request)) {
        return std::move(*refused);
    }
    return send_migration(request, core::migration_body(request));
}

Outcome RepositoryCreator::send_migration(const MigrationRequest& request,
                                          std::string_view body) const {
    // The path starts with a slash and is appended as it stands, so the server's address is
    // expected without one at its end.
    const TransferResult result = git_request(git_url_ + std::string(MIGRATE_PATH), body);
    if (!result) {
        return judge_transport_error(std::string(request.clone_url()),
                                     std::string(request.repo_name()), result.error());
    }
    // The judging needs to know what the request asked for, since the same error message can
    // concern one entry or the whole run.
    return judge_reply(std::string(request.clone_url()), std::string(request.repo_name()), *result,
                       {.owner_given = request.owner().has_value(),
                        .interval_given = request.terms->interval_given,
                        .name_holder = request.name_holder().value_or("")});
}

// A caller can shorten the wait but not lengthen it: with a limit of 30 s, bounds of 5 s give 5 s,
// while 60 s or none give 30 s. The stop is passed on unchanged.
RequestBounds RepositoryCreator::read_only(const RequestBounds& bounds) const {
    const std::chrono::milliseconds longest = transport_.settings().read_only_timeout;
    return {.timeout = bounds.timeout ? std::min(*bounds.timeout, longest) : longest,
            .stop = bounds.stop};
}

// The route is given without a leading slash, as the format supplies it; the same goes for post.
TransferResult RepositoryCreator::get(const std::string& route, const RequestBounds& bounds) const {
    return transport_.get(fmt::format("{}/api/v1/{}", git_url_, route), headers_,
                          read_only(bounds));
}

// Empty bounds become the plain read-only time-out.
TransferResult RepositoryCreator::post(const std::string& route, std::string_view body) const {
    return transport_.post_json(fmt::format("{}/api/v1/{}", git_url_, route), headers_, body,
                                read_only({}));
}

HeldLookup RepositoryCreator::look_up_name(std::string_view owner, std::string_view name,
                                           const RequestBounds& bounds) const {
    return look_up_held_repository(transport_, git_url_, headers_, owner, name, read_only(bounds));
}

// The sync needs no parameters, so the body is empty; owner and name travel in the URL.
MirrorCall RepositoryCreator::request_mirror_sync(std::string_view owner, std::string_view name,
                                                  const RequestBounds& bounds) const {
    return judge_mirror_call(transport_.post_json(
        repository_url(git_url_, owner, name, "/mirror-sync"), headers_, "", read_only(bounds)));
}

MirrorCall RepositoryCreator::change_mirror_interval(std::string_view owner, std::string_view name,
                                                     std::chrono::seconds interval,
                                                     const RequestBounds& bounds) const {
    return judge_mirror_call(transport_.patch_json(repository_url(git_url_, owner, name), headers_,
                                                   interval_change_body(interval),
                                                   read_only(bounds)));
}

// Takes no bounds, unlike its neighbours, so the read-only time-out is not applied to it here.
Removal RepositoryCreator::remove_repository(std::string_view owner, std::string_view name) const {
    return judge_removal(
        transport_.delete_resource(repository_url(git_url_, owner, name), headers_));
}

// No bounds are passed, which sets migrations apart from post: a migration includes a clone and
// may need far longer than the read-only time-out.
TransferResult RepositoryCreator::git_request(const std::string& url, std::string_view data) const {
    return transport_.post_json(url, headers_, data);
}

} // namespace core

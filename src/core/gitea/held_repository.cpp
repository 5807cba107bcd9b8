// SPDX-License-Identifier: MIT
#include "core/gitea/held_repository.hpp"

#include "core/gitea/path_segment.hpp"
#include "core/net/reply_date.hpp"
#include "core/util/json_teardown.hpp"
#include "core/util/timestamp.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

namespace core {
namespace {

// Asks Gitea what it holds under one repository name, or reads a whole search listing, and turns
// the JSON into HeldRepository values. look_up_held_repository sorts the reply by status and hands
// a 200's body to parse_held_repository. That function and parse_repository_search both go through
// held_repository_of, so a record is judged by the same rules either way. An answer that settles
// nothing stays cannot_tell and is not mistaken for a free name. age_on_server then works on the
// finished lookup.
constexpr long FOUND = 200;
constexpr long NOT_FOUND = 404;

// A member that is null or of another type reads as empty, like an absent one; get would throw on
// it.
std::string string_or_empty(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    return member != object.end() && member->is_string() ? member->get<std::string>() : "";
}

// Whether `key` is a JSON `true`; anything else, absent or of another type, is not.
bool true_member(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    return member != object.end() && member->is_boolean() && member->get<bool>();
}

// The repository `record` describes; fails as parse_held_repository.
Result<HeldRepository> held_repository_of(const nlohmann::json& record) {
    if (!record.is_object()) {
        return Error{"the repository record is not a JSON object"};
    }
    // The one member that must be there: read as false by default, it would make a migration's
    // shell pass for an ordinary repository in is_migration_shell.
    const auto mirror = record.find("mirror");
    if (mirror == record.end() || !mirror->is_boolean()) {
        return Error{"the repository record does not say whether it is a mirror"};
    }
    return HeldRepository{.mirror = mirror->get<bool>(),
                          .original_url = string_or_empty(record, "original_url"),
                          .mirror_interval = string_or_empty(record, "mirror_interval"),
                          .full_name = string_or_empty(record, "full_name"),
                          .empty = true_member(record, "empty"),
                          .created_at = parse_rfc3339(string_or_empty(record, "created_at"))};
}

} // namespace

Result<HeldRepository> parse_held_repository(std::string_view body) {
    // With no callback and exceptions off, malformed text gives a discarded value instead of a
    // throw. That value is not an object, so held_repository_of refuses it.
    nlohmann::json record = nlohmann::json::parse(body, nullptr, false);
    // Declared after the value it is built from, so its destructor runs while that value still
    // exists.
    const JsonTeardown teardown_record(record);
    return held_repository_of(record);
}

Result<std::vector<ListedRepository>> parse_repository_search(std::string_view body) {
    nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    const JsonTeardown teardown_reply(reply);
    const auto data = reply.is_object() ? reply.find("data") : reply.end();
    // The tests run left to right, so `data` is dereferenced only when it points at a member. An
    // empty array passes and gives an empty list, not an error.
    if (!reply.is_object() || data == reply.end() || !data->is_array()) {
        return Error{"the search reply holds no list of repositories"};
    }
    std::vector<ListedRepository> listed;
    listed.reserve(data->size());
    for (const nlohmann::json& record : *data) {
        // A record that is no object gets an empty name here and so fails the whole listing, while
        // a named one without a usable `mirror` stays listed with no repository.
        const std::string full_name =
            record.is_object() ? string_or_empty(record, "full_name") : std::string();
        if (full_name.empty()) {
            return Error{"a repository of the search reply has no full name"};
        }
        Result<HeldRepository> held = held_repository_of(record);
        listed.push_back(
            {.full_name = full_name,
             .repository = held ? std::optional(std::move(held).value()) : std::nullopt});
    }
    return listed;
}

bool is_migration_shell(const HeldRepository& held) {
    return held.mirror && held.mirror_interval.empty();
}

// Created at 12:00:00 and answered at 12:00:30 gives 30 s; answered at 11:59:55, the difference of
// -5 s is raised to 0.
std::optional<std::chrono::seconds> age_on_server(const HeldLookup& lookup) {
    if (lookup.answer != HeldLookup::Answer::held || !lookup.repository.created_at ||
        !lookup.server_time) {
        return std::nullopt;
    }
    // A server whose clock went back since it made the row: the repository is new, not old.
    return std::max(*lookup.server_time - *lookup.repository.created_at, std::chrono::seconds{0});
}

HeldLookup look_up_held_repository(const HttpTransport& transport, const std::string& git_url,
                                   const Headers& headers, std::string_view owner,
                                   std::string_view name, const RequestBounds& bounds) {
    const TransferResult reply =
        transport.get(repository_url(git_url, owner, name), headers, bounds);
    if (!reply) {
        // A request that went out may have reached the server, so `unreachable` stays unset and
        // the default cannot_tell is the whole answer.
        if (reply.error().request_sent) {
            return {};
        }
        return {.unreachable = reply.error().description};
    }
    if (reply->status_code == NOT_FOUND) {
        return {.answer = HeldLookup::Answer::not_held};
    }
    if (reply->status_code != FOUND) {
        return {};
    }
    Result<HeldRepository> held = parse_held_repository(reply->body);
    if (!held) {
        return {};
    }
    // The time comes from the same reply as the record, so age_on_server compares two readings of
    // the server's clock.
    return {.answer = HeldLookup::Answer::held,
            .repository = std::move(held).value(),
            .server_time = reply_date(*reply)};
}

} // namespace core

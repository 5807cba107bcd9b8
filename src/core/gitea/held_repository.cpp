// SPDX-License-Identifier: MIT
#include "core/gitea/held_repository.hpp"

#include "core/gitea/path_segment.hpp"
#include "core/net/reply_date.hpp"
#include "core/util/json_teardown.hpp"
#include "core/util/timestamp.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace core {
namespace {

constexpr long FOUND = 200;
constexpr long NOT_FOUND = 404;

std::string string_or_empty(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    return member != object.end() && member->is_string() ? member->get<std::string>() : "";
}

// Whether `key` is a JSON `true`; anything else, absent or of another type, is not.
bool true_member(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    return member != object.end() && member->is_boolean() && member->get<bool>();
}

} // namespace

Result<HeldRepository> parse_held_repository(std::string_view body) {
    nlohmann::json record = nlohmann::json::parse(body, nullptr, false);
    const JsonTeardown teardown_record(record);
    if (!record.is_object()) {
        return Error{"the repository record is not a JSON object"};
    }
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

bool is_migration_shell(const HeldRepository& held) {
    return held.mirror && held.mirror_interval.empty();
}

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
                                   std::string_view name) {
    const TransferResult reply = transport.get(repository_url(git_url, owner, name), headers);
    if (!reply) {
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
    return {.answer = HeldLookup::Answer::held,
            .repository = std::move(held).value(),
            .server_time = reply_date(*reply)};
}

} // namespace core

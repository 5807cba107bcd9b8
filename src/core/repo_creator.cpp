// SPDX-License-Identifier: MIT
#include "core/repo_creator.hpp"

#include "core/util/random_interval.hpp"
#include "core/util/text.hpp"

#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace core {
namespace {

constexpr std::string_view MIGRATE_PATH = "/api/v1/repos/migrate";
constexpr long CREATED = 201;
constexpr long CONFLICT = 409;

bool valid_or_absent(const std::optional<std::string>& text) {
    return !text || is_valid_utf8(*text);
}

// The refusal of a request whose URL, group or GitHub token is not valid UTF-8, which cannot be
// sent in a JSON body; nothing when all are valid.
std::optional<Outcome> invalid_text_refusal(const std::string& url,
                                            const std::optional<std::string>& group_name,
                                            const std::optional<std::string>& auth_token) {
    if (is_valid_utf8(url) && valid_or_absent(group_name) && valid_or_absent(auth_token)) {
        return std::nullopt;
    }
    constexpr std::string_view why = "the URL, the group or the GitHub token is not valid UTF-8";
    std::string name = repository_name(url);
    std::string message =
        fmt::format("Cant create {} project. Reason: {}", escape_control_characters(name), why);
    return Outcome{.url = url,
                   .name = std::move(name),
                   .kind = OutcomeKind::refused,
                   .record = std::move(message),
                   .reason = std::string(why)};
}

// `text` as a JSON string, quoted and escaped. `text` is valid UTF-8.
std::string json_string(const std::string& text) {
    return nlohmann::json(text).dump();
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string()) {
        return std::nullopt;
    }
    return member->get<std::string>();
}

// What a status other than 201 says about the repository.
OutcomeKind kind_of_failure(long status_code) {
    if (status_code == CONFLICT) {
        return OutcomeKind::already_exists;
    }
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
    if (body.ends_with("\r\n")) {
        body.remove_suffix(2);
    } else if (body.ends_with('\n')) {
        body.remove_suffix(1);
    }
    return escape_control_characters(body);
}

} // namespace

std::string repository_name(std::string_view url) {
    const std::size_t slash = url.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    constexpr std::string_view suffix = ".git";
    std::string name;
    name.reserve(last.size());
    std::size_t pos = 0;
    while (pos < last.size()) {
        if (last.substr(pos, suffix.size()) == suffix) {
            pos += suffix.size();
        } else {
            name.push_back(last[pos]);
            ++pos;
        }
    }
    return name;
}

std::string migration_body(const std::string& url, int mirror_interval_hours,
                           const std::optional<std::string>& group_name,
                           const std::optional<std::string>& auth_token, bool private_mirror) {
    // The members are fixed, so the object is written as text and only its strings go through
    // the JSON library. A library object would allocate again to be destroyed, where running out
    // of memory cannot be reported but only end the process.
    std::string body = fmt::format(R"({{"repo_name":{},"wiki":true,"private":{},)"
                                   R"("mirror_interval":"{}h0m0s","mirror":true,"lfs":true,)"
                                   R"("clone_addr":{})",
                                   json_string(repository_name(url)), private_mirror,
                                   mirror_interval_hours, json_string(url));
    if (group_name && !group_name->empty()) {
        body += fmt::format(R"(,"repo_owner":{})", json_string(*group_name));
    }
    if (auth_token && !auth_token->empty()) {
        body += fmt::format(R"(,"auth_token":{})", json_string(*auth_token));
    }
    body += '}';
    return body;
}

Outcome judge_reply(const std::string& url, const std::string& name, const Reply& reply) {
    const nlohmann::json record = nlohmann::json::parse(reply.body, nullptr, false);
    const auto outcome = [&](OutcomeKind kind, std::string message) {
        Outcome judged{.url = url,
                       .name = name,
                       .kind = kind,
                       .status_code = reply.status_code,
                       .record = std::move(message)};
        if (kind != OutcomeKind::created) {
            // Gitea's error bodies say why in their `message`; anything else speaks for itself.
            const auto said = record.is_object() ? string_member(record, "message") : std::nullopt;
            judged.reason = said.value_or(reply.body);
        }
        return judged;
    };
    if (reply.status_code != CREATED) {
        return outcome(kind_of_failure(reply.status_code),
                       fmt::format("Cant create {} project. Status code: {}. Reason: {}",
                                   escape_control_characters(name), reply.status_code,
                                   shown_body(reply.body)));
    }
    const auto unusable = [&](std::string_view why) {
        return outcome(OutcomeKind::unknown,
                       fmt::format("Repository {} may have been created, but the reply {}. "
                                   "Status code: 201. Reason: {}",
                                   escape_control_characters(name), why, shown_body(reply.body)));
    };
    if (!record.is_object()) {
        return unusable("is not a JSON object");
    }
    const auto created = [&](const std::string& shown_name) {
        Outcome judged =
            outcome(OutcomeKind::created, fmt::format("Repository {} has been created",
                                                      escape_control_characters(shown_name)));
        judged.full_name = string_member(record, "full_name").value_or("");
        return judged;
    };
    if (const auto full_name = string_member(record, "full_name");
        full_name && !full_name->empty()) {
        return created(*full_name);
    }
    if (const auto short_name = string_member(record, "name")) {
        return created(*short_name);
    }
    return unusable("names no repository");
}

Outcome judge_transport_error(const std::string& url, const std::string& name,
                              const TransportError& error) {
    // libcurl's text does not say which request failed, so the record names the URL. The two
    // line breaks are the record's own; those of the URL and of libcurl's text are escaped.
    return Outcome{.url = url,
                   .name = name,
                   .kind = error.request_sent ? OutcomeKind::unknown : OutcomeKind::unreachable,
                   .record = fmt::format("Connection not established. \n{}\n{}",
                                         escape_control_characters(hide_url_password(url)),
                                         escape_control_characters(error.description)),
                   .reason = error.description};
}

RepositoryCreator::RepositoryCreator(std::string git_url, Headers headers,
                                     TransferSettings settings)
    : git_url_(std::move(git_url)), headers_(std::move(headers)), transport_(std::move(settings)) {}

Outcome RepositoryCreator::create_repository_mirror(const std::string& github_url,
                                                    const std::optional<std::string>& group_id,
                                                    const std::optional<std::string>& auth_token,
                                                    bool private_mirror) const noexcept {
    std::string name;
    std::string body;
    try {
        if (auto refused = invalid_text_refusal(github_url, group_id, auth_token)) {
            return std::move(*refused);
        }
        name = repository_name(github_url);
        body = migration_body(github_url, draw_mirror_interval_hours(), group_id, auth_token,
                              private_mirror);
    } catch (...) {
        // Memory ran out before the request left: the entry was not started. No text, which
        // tells the caller why.
        Outcome nothing;
        nothing.kind = OutcomeKind::not_started;
        return nothing;
    }
    try {
        try {
            return send_migration(github_url, name, body);
        } catch (const std::exception& error) {
            // Whether the request left is not known here, so neither is its effect.
            return Outcome{.url = github_url,
                           .name = name,
                           .kind = OutcomeKind::unknown,
                           .record = fmt::format("Cant create {} project. Reason: {}",
                                                 escape_control_characters(name),
                                                 escape_control_characters(error.what())),
                           .reason = error.what()};
        }
    } catch (...) {
        // Not even the outcome could be made (memory ran out): an empty one says as much.
        Outcome nothing;
        nothing.kind = OutcomeKind::unknown;
        return nothing;
    }
}

Outcome RepositoryCreator::create_new_project(const std::string& url,
                                              const std::optional<std::string>& group_name,
                                              const std::optional<std::string>& auth_token,
                                              bool private_mirror) const {
    if (auto refused = invalid_text_refusal(url, group_name, auth_token)) {
        return std::move(*refused);
    }
    const std::string body =
        migration_body(url, draw_mirror_interval_hours(), group_name, auth_token, private_mirror);
    return send_migration(url, repository_name(url), body);
}

Outcome RepositoryCreator::send_migration(const std::string& url, const std::string& name,
                                          std::string_view body) const {
    const TransferResult result = git_request(git_url_ + std::string(MIGRATE_PATH), body);
    if (!result) {
        return judge_transport_error(url, name, result.error());
    }
    return judge_reply(url, name, *result);
}

TransferResult RepositoryCreator::git_request(const std::string& url, std::string_view data) const {
    return transport_.post_json(url, headers_, data);
}

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/repo_creator.hpp"

#include "core/curl_handle.hpp"
#include "core/random_interval.hpp"
#include "core/text.hpp"
#include "core/trust_store.hpp"
#include "core/utils.hpp"

#include <exception>

#include <fmt/format.h>

namespace core {
namespace {

constexpr std::string_view MIGRATE_PATH = "/api/v1/repos/migrate";

// Collects the reply body, giving up once it passes the size limit.
struct BodySink {
    std::string body;
    std::size_t limit;
    bool overflowed = false;

    static std::size_t append(char* data, std::size_t size, std::size_t count, void* self) {
        auto* sink = static_cast<BodySink*>(self);
        const std::size_t length = size * count;
        if (sink->body.size() + length > sink->limit) {
            sink->overflowed = true;
            return 0; // makes libcurl abort the transfer
        }
        sink->body.append(data, length);
        return length;
    }
};

bool valid_or_absent(const std::optional<std::string>& text) {
    return !text || is_valid_utf8(*text);
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string()) {
        return std::nullopt;
    }
    return member->get<std::string>();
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

nlohmann::ordered_json migration_body(const std::string& url, int mirror_interval_hours,
                                      const std::optional<std::string>& group_name,
                                      const std::optional<std::string>& auth_token) {
    // Made an object up front: nlohmann's operator[] on a null value marks it an object before
    // allocating the map, so a failed allocation there leaves a value whose destructor crashes.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["repo_name"] = repository_name(url);
    body["wiki"] = true;
    body["private"] = false;
    body["mirror_interval"] = fmt::format("{}h0m0s", mirror_interval_hours);
    body["mirror"] = true;
    body["lfs"] = true;
    body["clone_addr"] = url;
    if (group_name && !group_name->empty()) {
        body["repo_owner"] = *group_name;
    }
    if (auth_token && !auth_token->empty()) {
        body["auth_token"] = *auth_token;
    }
    return body;
}

Verdict judge_reply(const std::string& name, const Reply& reply) {
    if (reply.status_code != 201) {
        return {false, fmt::format("Cant create {} project. Status code: {}. Reason: {}", name,
                                   reply.status_code, escape_control_characters(reply.body))};
    }
    const nlohmann::json record = nlohmann::json::parse(reply.body, nullptr, false);
    const auto unusable = [&](std::string_view why) {
        return Verdict{false, fmt::format("Repository {} may have been created, but the reply "
                                          "{}. Status code: 201. Reason: {}",
                                          name, why, escape_control_characters(reply.body))};
    };
    if (!record.is_object()) {
        return unusable("is not a JSON object");
    }
    if (const auto full_name = string_member(record, "full_name");
        full_name && !full_name->empty()) {
        return {true, fmt::format("Repository {} has been created",
                                  escape_control_characters(*full_name))};
    }
    if (const auto short_name = string_member(record, "name")) {
        return {true, fmt::format("Repository {} has been created",
                                  escape_control_characters(*short_name))};
    }
    return unusable("names no repository");
}

RepositoryCreator::RepositoryCreator(std::string git_url, Headers headers,
                                     TransferSettings settings)
    : git_url_(std::move(git_url)), headers_(std::move(headers)), settings_(std::move(settings)),
      trust_store_(std::make_unique<TrustStore>(settings_.extra_ca_file)) {}

RepositoryCreator::~RepositoryCreator() = default;

void RepositoryCreator::create_repository_mirror(
    const std::string& github_url, const std::optional<std::string>& group_id,
    const std::optional<std::string>& auth_token) const noexcept {
    try {
        try {
            create_new_project(github_url, group_id, auth_token);
        } catch (const std::exception& error) {
            logger().error(fmt::format("Cant create {} project. Reason: {}",
                                       repository_name(github_url), error.what()));
        }
    } catch (...) { // NOLINT(bugprone-empty-catch): not even the failure could be logged
    }
}

void RepositoryCreator::create_new_project(const std::string& url,
                                           const std::optional<std::string>& group_name,
                                           const std::optional<std::string>& auth_token) const {
    const std::string name = repository_name(url);
    if (!is_valid_utf8(url) || !valid_or_absent(group_name) || !valid_or_absent(auth_token)) {
        logger().error(fmt::format("Cant create {} project. Reason: the URL, the group or the "
                                   "GitHub token is not valid UTF-8",
                                   name));
        return;
    }
    const auto body = migration_body(url, draw_mirror_interval_hours(), group_name, auth_token);
    const auto reply = git_request("POST", git_url_ + std::string(MIGRATE_PATH), body);
    if (!reply) {
        return;
    }
    const Verdict verdict = judge_reply(name, *reply);
    if (verdict.created) {
        logger().info(verdict.message);
    } else {
        logger().error(verdict.message);
    }
}

std::optional<Reply>
RepositoryCreator::git_request(std::string_view method, const std::string& url,
                               const std::optional<nlohmann::ordered_json>& data) const {
    CurlEasy easy;
    CURL* const handle = easy.get();
    char error_text[CURL_ERROR_SIZE] = {};
    BodySink sink{{}, settings_.max_body_size};

    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Worker threads must not get signals from libcurl's time-outs.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // The token and the body go only where the user pointed them: a redirect is not followed.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings_.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(settings_.total_timeout.count()));
    // A migration can keep the connection silent for minutes; keep-alive notices a dead peer.
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, 60L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, 30L);
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    trust_store_->apply_to(handle);

    for (const auto& [name, value] : headers_) {
        easy.add_header(fmt::format("{}: {}", name, value));
    }
    // Without a body libcurl would read one from standard input.
    std::string payload;
    if (data) {
        payload = data->dump();
        easy.add_header("Content-Type: application/json");
    }
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    const std::string method_name(method);
    if (method_name == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method_name.c_str());
    }
    easy.attach_headers();
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &BodySink::append);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);

    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        std::string description = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
        if (sink.overflowed) {
            description = fmt::format("the reply body is larger than {} bytes", sink.limit);
        }
        // libcurl quotes text the server chose, such as a certificate's subject name.
        logger().error(fmt::format("Connection not established. \n{}",
                                   escape_control_characters(description)));
        return std::nullopt;
    }
    long status_code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status_code);
    return Reply{status_code, std::move(sink.body)};
}

} // namespace core

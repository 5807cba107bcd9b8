// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace core {

class TrustStore;

// Request headers sent with every migration request, by name.
using Headers = std::map<std::string, std::string>;

// What a transfer that produced a reply returns, whatever its status.
struct Reply {
    long status_code = 0;
    std::string body;
};

// Limits of one transfer. Gitea answers a migration only once its clone has finished (its own
// limit for that is ten minutes), so the wait for the reply must be far longer than that.
struct TransferSettings {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds total_timeout{std::chrono::hours(1)};
    // A reply body above this size is abandoned as a failed transfer, so a broken or hostile
    // server cannot exhaust memory.
    std::size_t max_body_size = 64 * 1024 * 1024;
    // An additional PEM bundle of trusted certificates; only tests use it.
    std::string extra_ca_file;
};

// The repository name Gitea is asked to create for a clone URL: the text after the last "/",
// with every ".git" removed in one left-to-right pass.
[[nodiscard]] std::string repository_name(std::string_view url);

// The migration request body, members in Gitea's documented order; `repo_owner` and
// `auth_token` only when given and not empty.
[[nodiscard]] nlohmann::ordered_json migration_body(const std::string& url,
                                                    int mirror_interval_hours,
                                                    const std::optional<std::string>& group_name,
                                                    const std::optional<std::string>& auth_token);

// The log record that judges a reply to the migration request for repository `name`.
struct Verdict {
    bool created;
    std::string message;
};
[[nodiscard]] Verdict judge_reply(const std::string& name, const Reply& reply);

// Turns repository URLs into migration requests to one Gitea server. Read-only after
// construction, so all workers share one instance.
class RepositoryCreator {
public:
    RepositoryCreator(std::string git_url, Headers headers, TransferSettings settings = {});
    RepositoryCreator(const RepositoryCreator&) = delete;
    RepositoryCreator& operator=(const RepositoryCreator&) = delete;
    ~RepositoryCreator();

    // The whole job of one worker: asks the server to mirror `github_url`, logs the outcome as
    // one record, and never throws.
    void create_repository_mirror(const std::string& github_url,
                                  const std::optional<std::string>& group_id,
                                  const std::optional<std::string>& auth_token) const noexcept;

    // Builds the body for `url`, sends it and logs the verdict on the reply.
    void create_new_project(const std::string& url,
                            const std::optional<std::string>& group_name = std::nullopt,
                            const std::optional<std::string>& auth_token = std::nullopt) const;

    // Sends one request to the absolute `url` with the instance's headers and `data` as JSON.
    // Returns the reply whatever its status; when no reply could be had, logs
    // "Connection not established. " with libcurl's description and returns nothing.
    [[nodiscard]] std::optional<Reply>
    git_request(std::string_view method, const std::string& url,
                const std::optional<nlohmann::ordered_json>& data = std::nullopt) const;

    [[nodiscard]] const std::string& git_url() const noexcept { return git_url_; }
    [[nodiscard]] const Headers& headers() const noexcept { return headers_; }

private:
    std::string git_url_;
    Headers headers_;
    TransferSettings settings_;
    std::unique_ptr<TrustStore> trust_store_;
};

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/forges/forge_probe.hpp"

#include "core/forges/forge_client.hpp"
#include "core/util/json_teardown.hpp"
#include "core/util/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace core {
namespace {

constexpr long OK = 200;
constexpr long UNAUTHORIZED = 401;
// A probe waits no longer than this: a server that will not say what it is is not waited for.
constexpr std::chrono::seconds PROBE_TIMEOUT{30};
// How much of a version a server gives is shown.
constexpr std::size_t SHOWN_VERSION = 64;

// The reply's body as a JSON object, or a discarded value.
nlohmann::json object_of(const Reply& reply) {
    nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false);
    return body.is_object() ? std::move(body) : nlohmann::json(nlohmann::json::value_t::discarded);
}

// The `version` text of a `/version` reply, or nothing when it has none.
std::optional<std::string> version_of(const Reply& reply) {
    if (reply.status_code != OK) {
        return std::nullopt;
    }
    nlohmann::json body = object_of(reply);
    const JsonTeardown teardown_body(body);
    if (body.is_discarded()) {
        return std::nullopt;
    }
    const auto version = body.find("version");
    if (version == body.end() || !version->is_string()) {
        return std::nullopt;
    }
    return version->get<std::string>();
}

bool is_gitlab_refusal(const Reply& reply) {
    if (reply.status_code != UNAUTHORIZED) {
        return false;
    }
    nlohmann::json body = object_of(reply);
    const JsonTeardown teardown_body(body);
    const auto message = body.is_discarded() ? body.end() : body.find("message");
    return message != body.end() && message->is_string() && *message == "401 Unauthorized";
}

bool is_github_meta(const Reply& reply) {
    if (reply.status_code != OK) {
        return false;
    }
    nlohmann::json body = object_of(reply);
    const JsonTeardown teardown_body(body);
    return !body.is_discarded() && (body.contains("verifiable_password_authentication") ||
                                    body.contains("installed_version"));
}

} // namespace

Result<ProbedForge, ProbeFailure> probe_forge(const HttpTransport& transport,
                                              const std::string& origin,
                                              const std::optional<std::string>& gitlab_token) {
    const Headers plain{{"Accept", "application/json"},
                        {"User-Agent", fmt::format("ferolan/{}", FEROLAN_VERSION)}};
    const RequestBounds bounds{.timeout = PROBE_TIMEOUT};
    const auto ask = [&](const std::string& path,
                         const Headers& headers) -> Result<Reply, ProbeFailure> {
        TransferResult result = transport.get(origin + path, headers, bounds);
        if (!result) {
            return ProbeFailure{
                .answered = false,
                .message = fmt::format("{}{} failed: {}", shown_url(origin), path,
                                       escape_control_characters(result.error().description))};
        }
        return std::move(result).value();
    };
    auto gitea = ask("/api/v1/version", plain);
    if (!gitea) {
        return std::move(gitea).error();
    }
    if (const auto version = version_of(*gitea)) {
        // Forgejo gives its own version, then the Gitea one it is compatible with.
        const ForgeKind kind =
            version->find("+gitea-") != std::string::npos ? ForgeKind::forgejo : ForgeKind::gitea;
        return ProbedForge{
            .kind = kind,
            .version = is_valid_utf8(*version)
                           ? escape_control_characters(first_characters(*version, SHOWN_VERSION))
                           : std::string("(not UTF-8)")};
    }
    Headers gitlab_headers = plain;
    if (gitlab_token) {
        gitlab_headers.merge(token_headers(ForgeKind::gitlab, *gitlab_token));
    }
    auto gitlab = ask("/api/v4/version", gitlab_headers);
    if (!gitlab) {
        return std::move(gitlab).error();
    }
    if (version_of(*gitlab) || is_gitlab_refusal(*gitlab)) {
        return ProbedForge{.kind = ForgeKind::gitlab};
    }
    auto github = ask("/api/v3/meta", plain);
    if (!github) {
        return std::move(github).error();
    }
    if (is_github_meta(*github)) {
        return ProbedForge{.kind = ForgeKind::github_enterprise};
    }
    // A server that moved answers with where to: the address the user should give.
    std::string moved;
    for (const Reply* reply : {&*gitea, &*gitlab, &*github}) {
        if (moved.empty() && reply->status_code / 100 == 3 && !reply->redirect_url.empty()) {
            moved = fmt::format(" (it redirects to {})",
                                escape_control_characters(shown_url(reply->redirect_url)));
        }
    }
    return ProbeFailure{.answered = true,
                        .message = fmt::format("{} answers as none of GitHub Enterprise, GitLab, "
                                               "Gitea or Forgejo{}",
                                               shown_url(origin), moved)};
}

} // namespace core

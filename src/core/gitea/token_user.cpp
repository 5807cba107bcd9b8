// SPDX-License-Identifier: MIT
#include "core/gitea/token_user.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace core {

// Asks the server whose token the headers carry and returns that login. find_token_user passes on
// only the body of a 200 reply; parse_token_user then gives one and the same error for malformed
// JSON, a non-object, and a missing, non-string or empty login.
Result<std::string> parse_token_user(std::string_view body) {
    // With exceptions off, malformed JSON yields a discarded value, which is_object() rejects
    // below.
    const nlohmann::json record = nlohmann::json::parse(body, nullptr, false);
    const auto login = record.is_object() ? record.find("login") : record.end();
    if (!record.is_object() || login == record.end() || !login->is_string() ||
        login->get<std::string>().empty()) {
        return Error{"the user record names no login"};
    }
    return login->get<std::string>();
}

Result<std::string> find_token_user(const HttpTransport& transport, const std::string& git_url,
                                    const Headers& headers) {
    const TransferResult reply = transport.get(git_url + "/api/v1/user", headers);
    if (!reply) {
        return Error{reply.error().description};
    }
    if (reply->status_code != 200) {
        return Error{
            fmt::format("the token's user could not be read: status {}", reply->status_code)};
    }
    return parse_token_user(reply->body);
}

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/gitea/error_message.hpp"

#include "core/util/json_teardown.hpp"

#include <nlohmann/json.hpp>

namespace core {

// Parses without exceptions: a body that is not JSON becomes a discarded value, which is no
// object, so a proxy's HTML page and a bare JSON array both give nothing.
std::optional<std::string> gitea_message(std::string_view body) {
    nlohmann::json record = nlohmann::json::parse(body, nullptr, false);
    const JsonTeardown teardown_record(record);
    if (!record.is_object()) {
        return std::nullopt;
    }
    const auto message = record.find("message");
    if (message == record.end() || !message->is_string()) {
        return std::nullopt;
    }
    return message->get<std::string>();
}

} // namespace core

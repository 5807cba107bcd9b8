// SPDX-License-Identifier: MIT
#include "core/net/reply_date.hpp"

#include <curl/curl.h>

namespace core {

std::optional<std::chrono::sys_seconds> reply_date(const Reply& reply) {
    const auto date = reply.headers.find("date");
    if (date == reply.headers.end()) {
        return std::nullopt;
    }
    // libcurl reads every date form HTTP allows (RFC 9110 section 5.6.7).
    const time_t moment = curl_getdate(date->second.c_str(), nullptr);
    if (moment < 0) {
        return std::nullopt;
    }
    return std::chrono::sys_seconds{std::chrono::seconds{moment}};
}

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/net/url_credentials.hpp"

#include "core/util/text.hpp"

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

#include <curl/curl.h>

namespace core {
namespace {

struct CurlTextDeleter {
    void operator()(char* text) const noexcept { curl_free(text); }
};

// `text` percent-decoded by libcurl; nothing when the result holds a NUL or is not UTF-8.
std::optional<std::string> decoded(std::string_view text) {
    // libcurl reads up to a NUL when told a length of 0, and the view may end in the middle of
    // a longer text; an empty part, like one too long for its int, is not handed over.
    if (text.empty()) {
        return std::string();
    }
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    int length = 0;
    // libcurl ignores the handle here (since 7.82), so none is made for it.
    const std::unique_ptr<char, CurlTextDeleter> plain(
        curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length));
    if (!plain) {
        return std::nullopt;
    }
    std::string value(plain.get(), static_cast<std::size_t>(length));
    if (value.find('\0') != std::string::npos || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

UrlCredentials split_url_credentials(std::string_view url) {
    UrlCredentials whole{.address = std::string(url)};
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return whole;
    }
    const std::size_t authority = scheme_end + 3;
    const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
    const std::size_t at = url.substr(0, authority_end).rfind('@');
    if (at == std::string_view::npos || at < authority) {
        return whole;
    }
    const std::string_view userinfo = url.substr(authority, at - authority);
    const std::size_t colon = userinfo.find(':');
    auto username = decoded(userinfo.substr(0, colon));
    auto password = colon == std::string_view::npos ? std::optional<std::string>{""}
                                                    : decoded(userinfo.substr(colon + 1));
    if (!username || !password) {
        return whole;
    }
    return {.address = std::string(url.substr(0, authority)) + std::string(url.substr(at + 1)),
            .username = std::move(*username),
            .password = std::move(*password)};
}

} // namespace core

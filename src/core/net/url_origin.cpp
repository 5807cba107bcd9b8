// SPDX-License-Identifier: MIT
#include "core/net/url_origin.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

namespace core {
namespace {

// Answers questions about a URL by letting libcurl parse it and then reading single parts of the
// result. Two of the checks go through parse, which reduces every failure to null, while the
// address check calls the parser itself because it needs the error code to word its message.
// Parsed handles and the strings libcurl returns are held by owning pointers, so early returns
// free them.
struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct TextDeleter {
    void operator()(char* text) const noexcept { curl_free(text); }
};
using ParsedUrl = std::unique_ptr<CURLU, UrlDeleter>;
using CurlText = std::unique_ptr<char, TextDeleter>;

// No flags are passed, so the parser does not guess a missing scheme: "example.com/x" gives null.
ParsedUrl parse(std::string_view url) {
    ParsedUrl parsed(curl_url());
    if (!parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
        return nullptr;
    }
    return parsed;
}

constexpr std::string_view NO_HOST = "names no host";
constexpr std::string_view BAD_PORT = "has a port that is not a number from 1 to 65535";

std::optional<std::string> part(const ParsedUrl& url, CURLUPart which, unsigned int flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url.get(), which, &text, flags) != CURLUE_OK) {
        return std::nullopt;
    }
    const CurlText owned(text);
    std::string value(owned.get());
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value;
}

} // namespace

std::optional<std::string> url_origin(std::string_view url) {
    const ParsedUrl parsed = parse(url);
    if (!parsed) {
        return std::nullopt;
    }
    const auto scheme = part(parsed, CURLUPART_SCHEME);
    const auto host = part(parsed, CURLUPART_HOST);
    const auto port = part(parsed, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) {
        return std::nullopt;
    }
    return fmt::format("{}://{}:{}", *scheme, *host, *port);
}

std::string url_host(std::string_view url) {
    // url_origin gives "scheme://host:port", normalised; the port follows the last ':'.
    const std::optional<std::string> origin = url_origin(url);
    if (!origin) {
        return {};
    }
    const std::size_t start = origin->find("://");
    const std::size_t port = origin->rfind(':');
    if (start == std::string::npos || port == std::string::npos || port < start + 3) {
        return {};
    }
    return origin->substr(start + 3, port - start - 3);
}

bool is_loopback_url(std::string_view url) {
    const ParsedUrl parsed = parse(url);
    const auto host = parsed ? part(parsed, CURLUPART_HOST) : std::nullopt;
    if (!host) {
        return false;
    }
    // 127.0.0.0/8 as an address, not a name that starts like one ("127.example.com").
    const bool ipv4_loopback =
        host->starts_with("127.") && std::all_of(host->begin(), host->end(), [](char c) {
            return c == '.' || (c >= '0' && c <= '9');
        });
    // The parser keeps the brackets around an IPv6 host, hence "[::1]".
    return ipv4_loopback || *host == "localhost" || *host == "[::1]";
}

Result<void> check_address_names_server(std::string_view url, std::string_view address_name) {
    const auto refused = [&](std::string_view fault) {
        return Error{fmt::format("{} {}", address_name, fault)};
    };
    const ParsedUrl parsed(curl_url());
    if (!parsed) {
        return refused("could not be read: out of memory");
    }
    switch (const CURLUcode code =
                curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0)) {
    case CURLUE_OK:
        break;
    case CURLUE_NO_HOST:
        return refused(NO_HOST);
    case CURLUE_BAD_PORT_NUMBER:
        return refused(BAD_PORT);
    default:
        return refused(fmt::format("is not a valid URL ({})", curl_url_strerror(code)));
    }
    // libcurl reads "http:///x" as the host "x"; with a third slash the address names none.
    if (const std::size_t slashes = url.find("://");
        slashes != std::string_view::npos && url.substr(slashes + 3).starts_with('/')) {
        return refused(NO_HOST);
    }
    // "host:" passes the parser as the default port, which the user did not give.
    if (const std::size_t slashes = url.find("://"); slashes != std::string_view::npos) {
        std::string_view authority = url.substr(slashes + 3);
        authority = authority.substr(0, std::min(authority.find_first_of("/?#"), authority.size()));
        if (authority.ends_with(':')) {
            return refused(BAD_PORT);
        }
    }
    // Port 0 passes the parser but no server listens there.
    if (const auto port = part(parsed, CURLUPART_PORT);
        port && port->find_first_not_of('0') == std::string::npos) {
        return refused(BAD_PORT);
    }
    return {};
}

} // namespace core

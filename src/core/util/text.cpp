// SPDX-License-Identifier: MIT
#include "core/util/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

// None of our libraries validates or walks UTF-8 without converting it wholesale, and the list
// file reader, the request builder and the log all need exactly this small decoder.
namespace core {
namespace {

struct DecodedChar {
    char32_t code_point;
    std::size_t length; // 0 when the bytes at this position are malformed
};

DecodedChar decode_at(std::string_view text, std::size_t pos) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1FU;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0FU;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07U;
        minimum = 0x10000;
    } else {
        return {0, 0};
    }
    if (pos + length > text.size()) {
        return {0, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0U) != 0x80U) {
            return {0, 0};
        }
        code_point = (code_point << 6) | (byte(i) & 0x3FU);
    }
    const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    if (code_point < minimum || code_point > 0x10FFFF || surrogate) {
        return {0, 0};
    }
    return {code_point, length};
}

constexpr std::array<char32_t, 25> WHITE_SPACE = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

bool is_white_space(char32_t code_point) noexcept {
    return std::ranges::find(WHITE_SPACE, code_point) != WHITE_SPACE.end();
}

// Start of the UTF-8 sequence that ends at `end` (exclusive); `end` > 0.
std::size_t sequence_start_before(std::string_view text, std::size_t end) noexcept {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0U) == 0x80U &&
           end - start < 4) {
        --start;
    }
    return start;
}

} // namespace

std::optional<std::size_t> find_invalid_utf8(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const DecodedChar decoded = decode_at(text, pos);
        if (decoded.length == 0) {
            return pos;
        }
        pos += decoded.length;
    }
    return std::nullopt;
}

std::string_view first_characters(std::string_view text, std::size_t characters) noexcept {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size(); ++end) {
        // Every byte but a continuation byte (10xxxxxx) starts a character.
        if ((static_cast<unsigned char>(text[end]) & 0xC0U) != 0x80U && seen++ == characters) {
            break;
        }
    }
    return text.substr(0, end);
}

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const DecodedChar decoded = decode_at(text, begin);
        if (decoded.length == 0 || !is_white_space(decoded.code_point)) {
            break;
        }
        begin += decoded.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t start = sequence_start_before(text, end);
        const DecodedChar decoded = decode_at(text, start);
        if (decoded.length != end - start || !is_white_space(decoded.code_point)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const DecodedChar decoded = decode_at(text, pos);
        if (decoded.length == 0) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}",
                           static_cast<unsigned char>(text[pos]));
            ++pos;
            continue;
        }
        const char32_t cp = decoded.code_point;
        const bool c0_or_del = (cp < 0x20 && cp != '\t') || cp == 0x7F;
        const bool line_or_paragraph_separator = cp == 0x2028 || cp == 0x2029;
        if (cp == '\n') {
            out.append("\\n");
        } else if (c0_or_del) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(cp));
        } else if ((cp >= 0x80 && cp <= 0x9F) || line_or_paragraph_separator) {
            fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(cp));
        } else {
            out.append(text.substr(pos, decoded.length));
        }
        pos += decoded.length;
    }
    return out;
}

namespace {

// Where the password of a URL's userinfo ("scheme://user:password@host/…") stands: from the
// first ':' of the authority to its last '@'. Nothing for any other text.
std::optional<std::pair<std::size_t, std::size_t>> password_span(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t authority = scheme_end + 3;
    const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
    const std::size_t at = url.substr(0, authority_end).rfind('@');
    if (at == std::string_view::npos || at < authority) {
        return std::nullopt;
    }
    const std::size_t colon = url.substr(0, at).find(':', authority);
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    return std::pair{colon + 1, at};
}

} // namespace

std::string hide_url_password(std::string_view url) {
    const auto span = password_span(url);
    if (!span) {
        return std::string(url);
    }
    return fmt::format("{}***{}", url.substr(0, span->first), url.substr(span->second));
}

std::string shown_url(std::string_view url) {
    return escape_control_characters(hide_url_password(url));
}

std::string_view url_password(std::string_view url) noexcept {
    const auto span = password_span(url);
    return span ? url.substr(span->first, span->second - span->first) : std::string_view{};
}

std::string_view trim_http_blanks(std::string_view text) noexcept {
    constexpr std::string_view blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool equal_ignoring_case(std::string_view text, std::string_view other) noexcept {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return text.size() == other.size() &&
           std::equal(text.begin(), text.end(), other.begin(),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() &&
           equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// Text tools that know nothing of ferolan: UTF-8 validation and cutting, trimming, escaping for a
// one-line record, ASCII case-insensitive comparison, a URL's password.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// Offset of the first byte that does not belong to a well-formed UTF-8 sequence
// (overlong forms, surrogates and code points above U+10FFFF count as malformed),
// or nothing when the whole text is valid UTF-8.
[[nodiscard]] std::optional<std::size_t> find_invalid_utf8(std::string_view text) noexcept;

[[nodiscard]] inline bool is_valid_utf8(std::string_view text) noexcept {
    return !find_invalid_utf8(text).has_value();
}

// The longest start of `text` (valid UTF-8) that holds at most `characters` code points, so a
// text cut to a length counted in characters keeps every character it keeps whole.
[[nodiscard]] std::string_view first_characters(std::string_view text,
                                                std::size_t characters) noexcept;

// Removes leading and trailing characters with the Unicode White_Space property
// (U+00A0 no-break space included; U+FEFF byte-order mark excluded). Expects valid UTF-8.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

// Removes leading and trailing spaces, tabs, carriage returns and line feeds: the blanks around
// an HTTP header's value and its line end.
[[nodiscard]] std::string_view trim_http_blanks(std::string_view text) noexcept;

// Makes text that came from outside (a server, a list entry) safe to write to a terminal, and
// to a log record as part of one line: control characters other than tab (C0, DEL and C1), the
// Unicode line and paragraph separators and bytes that are not valid UTF-8 are shown as visible
// escapes (\n, \x1b, \u009b), so the text keeps its content but can neither drive the terminal
// nor start a line that looks like a record of its own.
[[nodiscard]] std::string escape_control_characters(std::string_view text);

// Whether `text` starts with `prefix`, or equals `other`, ignoring the case of ASCII letters
// (as URL schemes and GitHub's account names are compared).
[[nodiscard]] bool starts_with_ignoring_case(std::string_view text,
                                             std::string_view prefix) noexcept;
[[nodiscard]] bool equal_ignoring_case(std::string_view text, std::string_view other) noexcept;

// The URL with the password of its userinfo ("https://user:secret@host/…") shown as "***", so
// a clone URL that carries credentials can be written to a log or a report. Anything that is
// not such a URL comes back as it is.
[[nodiscard]] std::string hide_url_password(std::string_view url);

// A URL as a log record or message shows it: its password hidden, then escaped.
[[nodiscard]] std::string shown_url(std::string_view url);

// The password of a URL's userinfo as it is written there (percent-encoded or not), the text
// that hide_url_password hides; empty when there is none.
[[nodiscard]] std::string_view url_password(std::string_view url) noexcept;

} // namespace core

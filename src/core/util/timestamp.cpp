// SPDX-License-Identifier: MIT
#include "core/util/timestamp.hpp"

namespace core {
namespace {

// Reads exactly `digits` decimal digits at `at`, moving past them.
std::optional<int> read_number(std::string_view text, std::size_t& at, std::size_t digits) {
    if (text.size() < at + digits) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t index = at; index < at + digits; ++index) {
        const char digit = text[index];
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        value = value * 10 + (digit - '0');
    }
    at += digits;
    return value;
}

bool read_char(std::string_view text, std::size_t& at, char expected) {
    if (at >= text.size() || (text[at] != expected && !(expected == 'T' && text[at] == 't'))) {
        return false;
    }
    ++at;
    return true;
}

} // namespace

std::optional<std::chrono::sys_seconds> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    std::size_t at = 0;
    const auto year = read_number(text, at, 4);
    const bool dash1 = read_char(text, at, '-');
    const auto month = read_number(text, at, 2);
    const bool dash2 = read_char(text, at, '-');
    const auto day = read_number(text, at, 2);
    const bool t = read_char(text, at, 'T');
    const auto hour = read_number(text, at, 2);
    const bool colon1 = read_char(text, at, ':');
    const auto minute = read_number(text, at, 2);
    const bool colon2 = read_char(text, at, ':');
    const auto second = read_number(text, at, 2);
    if (!year || !month || !day || !hour || !minute || !second || !dash1 || !dash2 || !t ||
        !colon1 || !colon2 || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year{*year}, std::chrono::month{unsigned(*month)},
                              std::chrono::day{unsigned(*day)}};
    if (!date.ok()) {
        return std::nullopt;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t first_digit = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
        if (at == first_digit) {
            return std::nullopt;
        }
    }
    seconds offset{0};
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at] == '-' ? -1 : 1;
        ++at;
        const auto offset_hours = read_number(text, at, 2);
        const bool colon = read_char(text, at, ':');
        const auto offset_minutes = read_number(text, at, 2);
        if (!offset_hours || !colon || !offset_minutes || *offset_hours > 23 ||
            *offset_minutes > 59) {
            return std::nullopt;
        }
        offset = sign * (hours{*offset_hours} + minutes{*offset_minutes});
    } else {
        return std::nullopt;
    }
    if (at != text.size()) {
        return std::nullopt;
    }
    // A leap second is counted as the second after it, which is all a comparison of ages needs.
    return sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second} - offset;
}

} // namespace core

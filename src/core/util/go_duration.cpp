// SPDX-License-Identifier: MIT
#include "core/util/go_duration.hpp"

#include <charconv>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

namespace core {
namespace {

// Go holds a duration in signed 64-bit nanoseconds.
constexpr std::int64_t MAX_SECONDS = INT64_MAX / 1'000'000'000;

// Returns 0 for a letter that is no unit, which the parser takes as invalid before it divides by
// the result.
std::int64_t seconds_per_unit(char unit) {
    switch (unit) {
    case 'h':
        return 3600;
    case 'm':
        return 60;
    case 's':
        return 1;
    default:
        return 0;
    }
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// Reads pairs of a number and a unit from left to right and adds them up: "1h30m" gives 3600 +
// 1800 = 5400. Units may repeat or come in any order, so "30m1h" gives the same.
Result<std::chrono::seconds> parse_go_duration(std::string_view text) {
    const Error invalid{fmt::format("invalid duration: '{}' (whole hours, minutes and seconds "
                                    "such as 8h, 30m or 1h30m, or 0)",
                                    text)};
    if (text == "0") {
        return std::chrono::seconds(0);
    }
    // Without this test the loop would not run and an empty text would pass as 0 seconds.
    if (text.empty()) {
        return invalid;
    }
    std::int64_t total = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t digits = 0;
        while (digits < rest.size() && is_digit(rest[digits])) {
            ++digits;
        }
        // A unit of more than one letter (`ms`) is one Go knows but these durations do not take.
        const bool one_letter_unit =
            digits + 1 == rest.size() || (digits + 1 < rest.size() && is_digit(rest[digits + 1]));
        // The order matters: when digits run to the end, as in "30", one_letter_unit is false and
        // rest[digits] is not read past the text.
        if (digits == 0 || !one_letter_unit || seconds_per_unit(rest[digits]) == 0) {
            return invalid;
        }
        const std::int64_t unit = seconds_per_unit(rest[digits]);
        std::int64_t count = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, count);
        // Dividing the room left, rather than multiplying first, keeps count * unit from
        // overflowing. With the limit at 9223372036 seconds, "2562047h" fits and "2562048h" is
        // refused; a number too long for 64 bits already fails in from_chars.
        if (error != std::errc() || count > (MAX_SECONDS - total) / unit) {
            return Error{fmt::format("duration out of range: '{}'", text)};
        }
        total += count * unit;
        rest.remove_prefix(digits + 1);
    }
    return std::chrono::seconds(total);
}

// Units below the largest one are written even when zero: 3600 gives "1h0m0s" and 90 gives
// "1m30s".
std::string go_duration_text(std::chrono::seconds duration) {
    const auto hours = std::chrono::duration_cast<std::chrono::hours>(duration);
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(duration - hours);
    const auto seconds = duration - hours - minutes;
    if (hours.count() > 0) {
        return fmt::format("{}h{}m{}s", hours.count(), minutes.count(), seconds.count());
    }
    if (minutes.count() > 0) {
        return fmt::format("{}m{}s", minutes.count(), seconds.count());
    }
    return fmt::format("{}s", seconds.count());
}

// Leaves out every zero unit, so 5400 gives "1h30m" and 3605 gives "1h5s". parse_go_duration reads
// such a text back to the duration it had returned.
std::string short_duration_text(std::chrono::seconds duration) {
    // All three parts would be skipped for zero, leaving an empty text that the parser refuses.
    if (duration.count() == 0) {
        return "0s";
    }
    const auto hours = std::chrono::duration_cast<std::chrono::hours>(duration);
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(duration - hours);
    const auto seconds = duration - hours - minutes;
    std::string text;
    if (hours.count() > 0) {
        text += fmt::format("{}h", hours.count());
    }
    if (minutes.count() > 0) {
        text += fmt::format("{}m", minutes.count());
    }
    if (seconds.count() > 0) {
        text += fmt::format("{}s", seconds.count());
    }
    return text;
}

} // namespace core

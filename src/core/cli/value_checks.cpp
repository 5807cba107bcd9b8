// SPDX-License-Identifier: MIT
#include "core/cli/value_checks.hpp"

#include "core/net/url_origin.hpp"
#include "core/net/web_address.hpp"
#include "core/util/go_duration.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>

namespace core {

namespace {

bool is_control(char c) {
    // The cast matters where char is signed: the bytes of a UTF-8 letter, 0x80 and up, would be
    // negative there, compare below 0x20 and be taken for control characters.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

std::string_view control_character_name(char c) {
    switch (c) {
    case '\r':
        return "a carriage return";
    case '\n':
        return "a line feed";
    case '\0':
        return "a NUL byte";
    case '\t':
        return "a tab";
    default:
        return "a control character";
    }
}

// `text` as a whole number of decimal digits only (no sign, no blank), held at `most` when it is
// larger; nothing when it is no such number.
std::optional<std::uint64_t> decimal_at_most(std::string_view text, std::uint64_t most) {
    // The empty test stands on its own because all_of holds for an empty range. With digits only,
    // from_chars reads the text to its end, so how far it got needs no check.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too long for 64 bits leaves `value` at 0, so the error has to be looked at before
    // the value counts. With `most` at 86400, "90000" and a number of thirty digits both give
    // 86400.
    if (error == std::errc::result_out_of_range || (error == std::errc() && value > most)) {
        return most;
    }
    if (error != std::errc()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

Result<void> check_control_characters(std::string_view value, std::string_view what) {
    // front() and back() below are undefined on an empty view. An empty value holds nothing to
    // refuse, so it passes here.
    if (value.empty()) {
        return {};
    }
    // The end is looked at first, so a value wrong in several places is told by its last
    // character: "abc\r\n" ends in a line feed, and a lone "\r" ends in, rather than starts with,
    // a carriage return.
    if (is_control(value.back())) {
        return Error{fmt::format("{} ends in {}", what, control_character_name(value.back()))};
    }
    if (is_control(value.front())) {
        return Error{fmt::format("{} starts with {}", what, control_character_name(value.front()))};
    }
    if (const auto* found = std::find_if(value.begin(), value.end(), is_control);
        found != value.end()) {
        return Error{fmt::format("{} holds {}", what, control_character_name(*found))};
    }
    return {};
}

Result<void> check_server_address(std::string_view giturl) {
    if (!starts_with_ignoring_case(giturl, "http://") &&
        !starts_with_ignoring_case(giturl, "https://")) {
        return Error{"the server address must start with http:// or https://"};
    }
    if (giturl.find_first_of("?#") != std::string_view::npos) {
        return Error{"the server address must not hold a query (?) or a fragment (#)"};
    }
    return check_address_names_server(giturl, "the server address");
}

Result<void> check_api_address(std::string_view api) {
    const bool https = starts_with_ignoring_case(api, "https://");
    if (!https && !(starts_with_ignoring_case(api, "http://") && is_loopback_url(api))) {
        return Error{"the API address must start with https:// (http:// only for this machine)"};
    }
    if (api.find_first_of("?#") != std::string_view::npos) {
        return Error{"the API address must not hold a query (?) or a fragment (#)"};
    }
    return check_address_names_server(api, "the API address");
}

Result<void> check_account_name(std::string_view name) {
    // isalnum is defined only for values an unsigned char can hold, hence the cast for bytes above
    // 0x7f.
    const bool allowed = std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
    });
    // The character test alone would let three names through: the empty one, as all_of holds for
    // no characters, and "." and "..", whose dots are allowed but which mean a directory step
    // within a path.
    if (name.empty() || name == "." || name == ".." || !allowed) {
        return Error{
            fmt::format("'{}' is not a GitHub account name", escape_control_characters(name))};
    }
    return {};
}

Result<void> check_account(std::string_view value) {
    if (!looks_like_web_address(value)) {
        return check_account_name(value);
    }
    // Each way to fail ends up as the error in `address`, whether parsing failed or one of the two
    // tests below replaced a parsed address, so that a single return further down words the
    // message around the value.
    auto address = parse_web_address(value);
    if (address && address->scheme != "https" && !is_loopback_url(address->origin())) {
        address = Error{"it must start with https:// (http:// only for this machine)"};
    } else if (address && address->path.empty()) {
        address = Error{"it names no account, having no path after the host"};
    }
    if (!address) {
        return Error{fmt::format("'{}' is not an account's address: {}",
                                 escape_control_characters(shown_url(value)),
                                 address.error().message)};
    }
    return {};
}

Result<void> check_report_apart_from_list(const std::optional<std::string>& report,
                                          const std::optional<std::string>& file) {
    if (!report || !file) {
        return {};
    }
    std::error_code error;
    // The overloads taking an error_code report failure as false instead of throwing, so a report
    // that does not exist yet passes. A list that is no regular file, such as a pipe, passes too,
    // having no content a report could overwrite.
    const bool same = std::filesystem::is_regular_file(*file, error) &&
                      std::filesystem::equivalent(*file, *report, error);
    if (same) {
        return Error{"the report file is the list file given with -f/--file"};
    }
    return {};
}

Result<void> check_report_apart_from_outputs(const std::optional<std::string>& report) {
    if (!report) {
        return {};
    }
    struct stat named {};
    // stat follows links, so a name that leads to the log is judged as the log itself. A report
    // that cannot be looked up is let through here.
    if (::stat(report->c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
        return {};
    }
    constexpr std::array<std::pair<int, std::string_view>, 2> outputs = {{
        {STDOUT_FILENO, "standard output"},
        {STDERR_FILENO, "standard error"},
    }};
    for (const auto& [descriptor, name] : outputs) {
        struct stat output {};
        // Device and inode number together identify a file under whatever name it was opened; the
        // inode number alone may recur on another file system. A closed descriptor makes fstat
        // fail and is passed over.
        if (::fstat(descriptor, &output) == 0 && output.st_dev == named.st_dev &&
            output.st_ino == named.st_ino) {
            return Error{fmt::format("the report file is also {}", name)};
        }
    }
    return {};
}

Result<std::size_t> parse_jobs(std::string_view text) {
    const std::optional<std::uint64_t> value =
        decimal_at_most(text, std::numeric_limits<std::size_t>::max());
    // Zero is a number to decimal_at_most, so it is refused separately here. "", "+4" and " 4"
    // come back as nothing.
    if (!value || *value == 0) {
        return Error{fmt::format("invalid positive integer value: '{}'", text)};
    }
    return static_cast<std::size_t>(*value);
}

Result<JobsSetting> parse_jobs_setting(std::string_view text, std::size_t default_ceiling) {
    constexpr std::string_view automatic = "auto";
    if (text == automatic) {
        return JobsSetting{.jobs = default_ceiling, .automatic = true};
    }
    // The size test keeps the index within the text. "auto:8" hands "8" to parse_jobs; "auto:"
    // hands it an empty text, which fails as a ceiling; "autox" goes on to be read as a plain
    // count and fails there.
    if (text.starts_with(automatic) && text.size() > automatic.size() &&
        text[automatic.size()] == ':') {
        const Result<std::size_t> ceiling = parse_jobs(text.substr(automatic.size() + 1));
        if (!ceiling) {
            return Error{
                fmt::format("invalid ceiling in '{}': auto:N takes a positive integer N", text)};
        }
        // With `automatic` set, `jobs` is the upper bound; without it, the exact count.
        return JobsSetting{.jobs = *ceiling, .automatic = true};
    }
    Result<std::size_t> jobs = parse_jobs(text);
    if (!jobs) {
        return std::move(jobs).error();
    }
    return JobsSetting{.jobs = *jobs};
}

Result<std::chrono::seconds> parse_wait_seconds(std::string_view text) {
    constexpr std::chrono::seconds day = std::chrono::hours(24);
    // The day is 86400 seconds: "0" stays 0, and "100000" becomes 86400.
    const std::optional<std::uint64_t> value =
        decimal_at_most(text, static_cast<std::uint64_t>(day.count()));
    if (!value) {
        return Error{fmt::format("invalid non-negative integer value: '{}'", text)};
    }
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(*value));
}

Result<std::chrono::seconds> parse_mirror_interval(std::string_view text) {
    constexpr std::chrono::seconds gitea_minimum = std::chrono::minutes(10);
    auto interval = parse_go_duration(text);
    // Zero is exempt from the minimum. "5m" is 300 seconds, below 600, and is refused; "10m"
    // passes. A duration that cannot be read skips this test and is returned with its own error.
    if (interval && interval->count() != 0 && *interval < gitea_minimum) {
        return Error{fmt::format("'{}' is below Gitea's minimum of 10m (0 turns scheduled "
                                 "syncing off)",
                                 text)};
    }
    return interval;
}

Result<std::chrono::seconds> parse_leftover_age(std::string_view text) {
    // Gitea's own time-out for a clone: a younger empty repository may be one still cloning.
    constexpr std::chrono::seconds clone_time_out = std::chrono::minutes(10);
    auto age = parse_go_duration(text);
    // Unlike in parse_mirror_interval, zero has no exemption here and is refused as too short.
    if (age && *age < clone_time_out) {
        return Error{fmt::format("'{}' is shorter than Gitea's own time-out for a clone (10m): "
                                 "an empty repository that young may still be cloning",
                                 text)};
    }
    return age;
}

} // namespace core

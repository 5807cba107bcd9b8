// SPDX-License-Identifier: MIT
#include "core/util/process.hpp"

#include <cstring>
#include <filesystem>
#include <string_view>
#include <sys/resource.h>
#include <system_error>

namespace core {

void raise_open_file_limit() noexcept {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

namespace {

// The descriptors open now, or a guess of the standard three where /proc is not mounted.
std::size_t open_descriptors() {
    std::error_code error;
    std::size_t count = 0;
    // The count includes the iterator's own descriptor, closed once it is done: one spare more.
    for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end;
         !error && entry != end; entry.increment(error)) {
        ++count;
    }
    return error || count == 0 ? 3 : count;
}

} // namespace

std::optional<OpenFileRoom> open_file_room() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    const auto soft = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t taken = open_descriptors() + SPARE_DESCRIPTORS;
    return OpenFileRoom{soft, soft > taken ? (soft - taken) / DESCRIPTORS_PER_REQUEST : 0};
}

void hide_secrets_in_arguments(int argc, char** argv, const std::vector<std::string>& secrets) {
    for (int i = 1; i < argc; ++i) {
        char* const argument = argv[i];
        const std::string_view text(argument);
        for (const std::string& secret : secrets) {
            if (secret.empty() || !text.ends_with(secret)) {
                continue;
            }
            const std::size_t start = text.size() - secret.size();
            // The secret is the whole argument, the value after "--option=", or joined to a
            // short option ("-tSECRET", "-t=SECRET"); anything else only happens to end the same
            // way.
            const bool whole = start == 0;
            const bool after_equals = start > 0 && text.starts_with("--") && text[start - 1] == '=';
            const bool joined_short = text.size() > 2 && text[0] == '-' && text[1] != '-' &&
                                      (start == 2 || (start == 3 && text[2] == '='));
            if (whole || after_equals || joined_short) {
                std::memset(argument + start, 'x', secret.size());
                break;
            }
        }
    }
}

} // namespace core

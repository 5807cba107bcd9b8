// SPDX-License-Identifier: MIT
#include "core/process.hpp"

#include <cstring>
#include <string_view>
#include <sys/resource.h>

namespace core {

void raise_open_file_limit() noexcept {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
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

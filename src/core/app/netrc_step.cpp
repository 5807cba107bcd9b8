// SPDX-License-Identifier: MIT
#include "core/app/netrc_step.hpp"

#include "core/github/github_client.hpp"
#include "core/net/url_origin.hpp"
#include "core/util/fatal_error.hpp"

#include <array>

namespace core {

// Turns -T and the netrc entries into one token per host. settle_source_tokens reads the file,
// registers its passwords as secrets and stores in the options what source_tokens works out. That
// function first indexes the named entries by host, then picks GitHub's token, and last fills the
// host table from both.
SourceTokens source_tokens(const std::optional<std::string>& github_token, std::string_view api,
                           const std::vector<NetrcEntry>& netrc) {
    // The first entry naming each host, with an empty token when it gives none.
    HostTokens named;
    for (const NetrcEntry& entry : netrc) {
        if (!entry.is_default) {
            named.add(entry.machine, entry.password.value_or(""));
        }
    }
    // Null for an empty host, an unlisted one and one whose first entry has no password, so
    // callers test only the pointer.
    const auto token_of = [&named](std::string_view host) -> const std::string* {
        const std::string* token = host.empty() ? nullptr : named.find(host);
        return token != nullptr && !token->empty() ? token : nullptr;
    };
    const std::array<std::string, 2> github_hosts = {url_host(api), github_clone_host(api)};
    SourceTokens tokens{.github = github_token, .hosts = {}};
    // The API's host is tried before the clone host, and neither replaces a token already set. If
    // only the clone host has an entry, its token serves both.
    for (const std::string& host : github_hosts) {
        if (const std::string* token = token_of(host); !tokens.github && token != nullptr) {
            tokens.github = *token;
        }
    }
    if (tokens.github) {
        for (const std::string& host : github_hosts) {
            if (!host.empty()) {
                tokens.hosts.add(host, *tokens.github);
            }
        }
    }
    // The token comes from the index, not from the entry at hand: a host listed twice gets its
    // first entry's token both times.
    for (const NetrcEntry& entry : netrc) {
        if (const std::string* token = entry.is_default ? nullptr : token_of(entry.machine)) {
            tokens.hosts.add(entry.machine, *token);
        }
    }
    return tokens;
}

void settle_source_tokens(Options& options) {
    std::vector<NetrcEntry> netrc;
    if (options.netrc) {
        netrc = value_or_fatal(read_netrc_file(*options.netrc), "; nothing was sent");
    }
    for (const NetrcEntry& entry : netrc) {
        if (entry.password && !entry.password->empty()) {
            options.secrets.push_back(*entry.password);
        }
    }
    SourceTokens tokens = source_tokens(options.githubtoken, options.discovery.api, netrc);
    options.github_api_token = std::move(tokens.github);
    options.host_tokens = std::move(tokens.hosts);
}

} // namespace core

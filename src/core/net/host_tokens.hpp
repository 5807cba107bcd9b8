// SPDX-License-Identifier: MIT
#pragma once

// HostTokens: the access tokens a run holds for the hosts it reads repositories from, one per
// host, as a netrc file keeps them.

#include <string>
#include <string_view>
#include <vector>

namespace core {

// One token per host name (no scheme, no port; compared without regard to case), the first
// given for a host kept, as curl and git keep the first netrc entry that names it.
class HostTokens {
public:
    // Keeps `token` for `host` unless the host has one already.
    void add(std::string_view host, std::string token);

    // The token of `host`, or nothing: the pointer stays good while no token is added.
    [[nodiscard]] const std::string* find(std::string_view host) const;

    [[nodiscard]] bool empty() const noexcept { return tokens_.empty(); }

private:
    struct HostToken {
        std::string host;
        std::string token;
    };
    // A run names a few hosts: a vector searched in order is all it needs.
    std::vector<HostToken> tokens_;
};

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/net/host_tokens.hpp"

#include <algorithm>
#include <cctype>

namespace core {
namespace {

// Scans the stored hosts in order, ignoring case, both to look a token up and to refuse a second
// one for a host.
bool same_host(std::string_view left, std::string_view right) {
    // Taken as unsigned char because tolower is undefined for most negative values.
    return std::ranges::equal(left, right, [](unsigned char a, unsigned char b) {
        return std::tolower(a) == std::tolower(b);
    });
}

} // namespace

void HostTokens::add(std::string_view host, std::string token) {
    // After Example.org, example.org adds nothing.
    if (find(host) == nullptr) {
        tokens_.push_back({std::string(host), std::move(token)});
    }
}

const std::string* HostTokens::find(std::string_view host) const {
    const auto found = std::ranges::find_if(
        tokens_, [&](const HostToken& entry) { return same_host(entry.host, host); });
    return found == tokens_.end() ? nullptr : &found->token;
}

} // namespace core

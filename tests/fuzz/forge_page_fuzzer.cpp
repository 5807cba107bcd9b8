// SPDX-License-Identifier: MIT
// Fuzzes what comes from a forge or the command line about one: a GitLab or Gitea listing page
// and an account's address. Whatever the bytes, a page gives repositories with a name and a web
// clone address, or a problem; an address gives a server and a path of names, or a problem.

#include "core/forges/account_address.hpp"
#include "core/forges/forge_listing.hpp"
#include "core/util/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void check_page(const core::Result<std::vector<core::DiscoveredRepository>>& page) {
    if (!page) {
        check(!page.error().message.empty());
        return;
    }
    for (const core::DiscoveredRepository& repository : *page) {
        check(!repository.name.empty());
        check(core::starts_with_ignoring_case(repository.clone_url, "http://") ||
              core::starts_with_ignoring_case(repository.clone_url, "https://"));
        check(repository.clone_url.find_first_of(" \r\n\t") == std::string::npos);
    }
}

} // namespace

// The input is a page's body; its first line is also read as an account's address.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_page(core::parse_gitlab_page(input));
    check_page(core::parse_gitea_page(input));
    const auto address = core::parse_account_address(input.substr(0, input.find('\n')));
    if (address) {
        check(!address->web.host.empty());
        check(!address->web.path.empty());
        for (const std::string& segment : address->web.path) {
            check(!segment.empty() && segment != "." && segment != "..");
            check(segment.find_first_of("/?#@%\r\n ") == std::string::npos);
        }
    }
    return 0;
}

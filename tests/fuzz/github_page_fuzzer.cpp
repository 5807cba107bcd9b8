// SPDX-License-Identifier: MIT
// Fuzzes the reading of a GitHub listing page and of its Link header, which come from the
// network: whatever the bytes, a page gives repositories with a name and a web clone address,
// or a problem, the next and last pages are pieces of the header, and the numbered pages
// between them give back both addresses.

#include "core/github/github_listing.hpp"
#include "core/github/page_numbers.hpp"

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

} // namespace

// The input is the Link header, a line feed, and the page's body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    const std::string_view link = input.substr(0, line_end);
    const std::string_view body =
        line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

    const auto next = core::next_page_link(link);
    if (next) {
        check(link.find("<" + *next + ">") != std::string_view::npos);
    }
    if (const auto last = core::last_page_link(link)) {
        check(link.find("<" + *last + ">") != std::string_view::npos);
        if (const auto pages = core::numbered_pages(next.value_or(""), *last)) {
            check(pages->last() > 2);
            check(pages->address(2) == *next);
            check(pages->address(pages->last()) == *last);
        }
    }
    const auto page = core::parse_repository_page(body);
    if (page) {
        for (const core::DiscoveredRepository& repository : *page) {
            check(!repository.name.empty());
            check(repository.clone_url.size() > 7);
        }
    } else {
        check(!page.error().message.empty());
    }
    return 0;
}

// SPDX-License-Identifier: MIT
#include "core/github/page_walk.hpp"

#include <fmt/format.h>

namespace core {

Result<void> PageWalk::enter(const std::string& url) {
    // Counted before the check: page 10,000 is still entered, 10,001 refused.
    if (++pages_ > MOST_PAGES) {
        return Error{fmt::format("the listing goes on past {} pages", MOST_PAGES)};
    }
    // try_emplace keeps a known address's first number. When page 3 links to page 1, pages_ is
    // already 4, so the linking page is pages_ - 1.
    if (const auto [before, first] = read_.try_emplace(url, pages_); !first) {
        return Error{fmt::format("page {} links back to page {}: the listing never ends",
                                 pages_ - 1, before->second)};
    }
    return {};
}

Result<void> PageWalk::links_on(bool empty) {
    empty_in_a_row_ = empty ? empty_in_a_row_ + 1 : 0;
    if (empty_in_a_row_ == MOST_EMPTY_PAGES) {
        // With pages 5 to 7 empty, pages_ is 7 and the run starts at 7 + 1 - 3 = 5.
        return Error{fmt::format("pages {} to {} are empty and link on: the listing never ends",
                                 pages_ + 1 - MOST_EMPTY_PAGES, pages_)};
    }
    return {};
}

} // namespace core

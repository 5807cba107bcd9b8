// SPDX-License-Identifier: MIT
#pragma once

// PageWalk: the guard of a listing read page by page against one that never ends.

#include "core/util/result.hpp"

#include <cstddef>
#include <string>
#include <unordered_map>

namespace core {

// A listing that links on past this many pages (a million repositories) is not a real one.
inline constexpr std::size_t MOST_PAGES = 10'000;
// Empty pages in a row that still link on: a real listing's pages are full up to its last.
inline constexpr std::size_t MOST_EMPTY_PAGES = 3;

// Tells a listing that never ends from a long one as its pages are read: past MOST_PAGES, a
// page linked to again, or MOST_EMPTY_PAGES empty ones in a row that still link on.
class PageWalk {
public:
    // Counts the page at `url` when it is to be read; why it is not, otherwise.
    Result<void> enter(const std::string& url);

    // Whether the page just read, `empty` or not, may be followed to the next it links to; why
    // not, otherwise.
    Result<void> links_on(bool empty);

    // Pages entered so far, the current one included.
    [[nodiscard]] std::size_t pages() const { return pages_; }

private:
    std::size_t pages_ = 0;
    std::size_t empty_in_a_row_ = 0;
    // Each page's address and its number.
    std::unordered_map<std::string, std::size_t> read_;
};

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// numbered_pages: the addresses of a listing's later pages, known from its first page's links
// when they count pages with a `page` parameter, so that they can be read before the links
// between them have been.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// A listing's pages 2 to `last`: its last page's address with another number in its `page`
// query parameter.
class NumberedPages {
public:
    NumberedPages(std::string before, std::string after, std::size_t last)
        : before_(std::move(before)), after_(std::move(after)), last_(last) {}

    [[nodiscard]] std::size_t last() const { return last_; }
    // The address of page `page` (2 to last()).
    [[nodiscard]] std::string address(std::size_t page) const;

private:
    // The last page's address up to its page number, and what follows the number.
    std::string before_;
    std::string after_;
    std::size_t last_;
};

// The numbered pages of a listing whose first page links to `next` and `last`: only when `last`
// has one `page` parameter with a number above 2 and `next` is the same address for page 2. GitHub
// asks for its links to be followed as given, not built; pages read from these addresses are
// used only as long as each page read links to the next of them.
[[nodiscard]] std::optional<NumberedPages> numbered_pages(std::string_view next,
                                                          std::string_view last);

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/github/page_numbers.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace core {
namespace {

constexpr std::string_view PAGE_PARAMETER = "page=";

// Where the number of the one `page` parameter of `url`'s query starts, or npos when the query
// has none or more than one, or the address has a fragment.
std::size_t page_number_start(std::string_view url) {
    const std::size_t query = url.find('?');
    if (query == std::string_view::npos || url.find('#') != std::string_view::npos) {
        return std::string_view::npos;
    }
    std::size_t found = std::string_view::npos;
    for (std::size_t from = query + 1; from <= url.size();) {
        const std::size_t end = std::min(url.find('&', from), url.size());
        if (url.substr(from, end - from).starts_with(PAGE_PARAMETER)) {
            if (found != std::string_view::npos) {
                return std::string_view::npos;
            }
            found = from + PAGE_PARAMETER.size();
        }
        from = end + 1;
    }
    return found;
}

} // namespace

std::string NumberedPages::address(std::size_t page) const {
    return fmt::format("{}{}{}", before_, page, after_);
}

std::optional<NumberedPages> numbered_pages(std::string_view next, std::string_view last) {
    const std::size_t start = page_number_start(last);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t end = std::min(last.find('&', start), last.size());
    const std::string_view digits = last.substr(start, end - start);
    std::size_t pages = 0;
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pages);
    // A number written otherwise ("03") would not come back as written.
    if (error != std::errc() || stop != digits.data() + digits.size() || digits.front() == '0' ||
        pages <= 2) {
        return std::nullopt;
    }
    NumberedPages numbered(std::string(last.substr(0, start)), std::string(last.substr(end)),
                           pages);
    if (numbered.address(2) != next) {
        return std::nullopt;
    }
    return numbered;
}

} // namespace core

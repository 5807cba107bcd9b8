// SPDX-License-Identifier: MIT
#include "core/util/text_pair.hpp"

#include <algorithm>

namespace core {

TextPair::TextPair(std::string_view first, std::string_view second)
    : data_(first.size() + second.size() == 0
                ? nullptr
                // NOLINTNEXTLINE(modernize-avoid-c-arrays): as the member it makes
                : std::make_unique_for_overwrite<char[]>(first.size() + second.size())),
      size_(static_cast<std::uint32_t>(first.size() + second.size())),
      first_size_(static_cast<std::uint32_t>(first.size())) {
    // No copy into the null block of two empty parts, which memmove must not be given.
    if (data_) {
        std::copy(second.begin(), second.end(), std::copy(first.begin(), first.end(), data_.get()));
    }
}

TextPair::TextPair(const TextPair& other) : TextPair(other.first(), other.second()) {}

TextPair& TextPair::operator=(const TextPair& other) {
    if (this != &other) {
        *this = TextPair(other);
    }
    return *this;
}

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// TextPair: two strings end to end in one heap block of exactly their length.

#include <cstdint>
#include <memory>
#include <string_view>

namespace core {

// Two strings held in one allocation with no spare capacity and no small-string buffer: an
// entry of a list of a million keeps its address and what goes with it in 16 bytes and one
// block, where two std::string would take 64 bytes and two blocks. Each part is shorter than
// 4 GiB (a list file is at most 1 GiB).
class TextPair {
public:
    TextPair() noexcept = default;
    TextPair(std::string_view first, std::string_view second);
    TextPair(const TextPair& other);
    TextPair& operator=(const TextPair& other);
    TextPair(TextPair&& other) noexcept = default;
    TextPair& operator=(TextPair&& other) noexcept = default;
    ~TextPair() = default;

    [[nodiscard]] std::string_view first() const noexcept { return {data_.get(), first_size_}; }
    [[nodiscard]] std::string_view second() const noexcept {
        return {data_.get() + first_size_, size_ - first_size_};
    }
    // Both parts, end to end.
    [[nodiscard]] std::string_view whole() const noexcept { return {data_.get(), size_}; }

private:
    // NOLINTNEXTLINE(modernize-avoid-c-arrays): a block whose size only the run knows
    std::unique_ptr<char[]> data_;
    std::uint32_t size_ = 0;
    std::uint32_t first_size_ = 0;
};

} // namespace core

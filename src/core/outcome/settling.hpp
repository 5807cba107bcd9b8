// SPDX-License-Identifier: MIT
#pragma once

// Settling and SETTLINGS: how an outcome's kind was learnt from a lookup of its name (or from a
// later request about it) rather than from its request's reply alone, and the report's name of
// each way, in one table.

#include "core/util/enum_table.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace core {

// How a kind was learnt from a lookup, or corrected by a later request. The values index
// SETTLINGS.
enum class Settling {
    // The request was answered 409, and the lookup told what holds the name.
    after_409,
    // The request ended without a reply (a time-out, a cut or closed connection).
    after_no_reply,
    // A success that names no repository.
    after_unreadable_reply,
    // A proxy's 502, 503 or 504, while Gitea may go on with the migration.
    after_502,
    after_503,
    after_504,
    // The request failed after Gitea had made the repository's row (a failed clone, a 500), and
    // the lookup told whether it left an empty repository.
    after_failure,
    // A lookup found a finished mirror of the entry's source, and --sync was then answered that
    // the repository is not a mirror: the lookup's kind was corrected by that answer.
    by_sync,
    // Nothing was sent: a lookup before sending found the name held. Stays last.
    before_sending,
};

inline constexpr std::size_t SETTLING_COUNT =
    static_cast<std::size_t>(Settling::before_sending) + 1;

struct SettlingTraits {
    Settling settling;
    // The report's `settled` member.
    std::string_view report_name;
};

// In the enum's order.
inline constexpr std::array<SettlingTraits, SETTLING_COUNT> SETTLINGS{{
    {Settling::after_409, "looked_up_after_409"},
    {Settling::after_no_reply, "looked_up_after_no_reply"},
    {Settling::after_unreadable_reply, "looked_up_after_unreadable_reply"},
    {Settling::after_502, "looked_up_after_502"},
    {Settling::after_503, "looked_up_after_503"},
    {Settling::after_504, "looked_up_after_504"},
    {Settling::after_failure, "looked_up_after_failure"},
    {Settling::by_sync, "told_by_sync"},
    {Settling::before_sending, "looked_up_before_sending"},
}};

static_assert(rows_in_enum_order(SETTLINGS, &SettlingTraits::settling),
              "SETTLINGS holds one row per way of settling, in the enum's order");

// The way as the report writes it: "looked_up_after_409", … "looked_up_before_sending".
[[nodiscard]] constexpr std::string_view settling_name(Settling settling) noexcept {
    return SETTLINGS[static_cast<std::size_t>(settling)].report_name;
}

} // namespace core

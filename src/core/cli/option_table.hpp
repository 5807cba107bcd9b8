// SPDX-License-Identifier: MIT
#pragma once

// OptionRow and option_table(): every option of the command line in one table, in the order the
// help lists them, with its names, its values, its help, what it stores and how it is checked.

#include "core/argument_parser.hpp"
#include "core/util/result.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// How many values one occurrence of an option takes.
enum class Arity { none, one, one_or_more };

// What giving an option does: store its values, or end the run right there.
enum class Action { store, show_help, show_version };

struct OptionRow {
    char short_name = '\0'; // '\0' for an option that has only its long form
    std::string_view long_name{};
    std::string_view placeholder{}; // empty for a flag
    Arity arity = Arity::none;
    std::string_view help{};
    Action action = Action::store;
    // Stores the values of one occurrence, in command-line order, so that a later occurrence
    // wins; fails for a value it cannot read.
    Result<void> (*store)(Options& options, const std::vector<std::string>& values) = nullptr;
    // Checks what the options hold once every occurrence is stored.
    Result<void> (*check)(const Options& options) = nullptr;
    // When several values are wrong, the check of the lowest rank is the one told: the values
    // bound for request headers first, then GitHub's names, the addresses, the report.
    int check_rank = 0;
    // A run cannot do without it (the environment may stand in, see ArgumentParser::parse).
    bool required = false;
};

// The options of ferolan, in the order of the help.
[[nodiscard]] std::span<const OptionRow> option_table();

// The option as usage errors name it: "-g/--group", or "--report" without a short form.
[[nodiscard]] std::string display_name(const OptionRow& row);

} // namespace core

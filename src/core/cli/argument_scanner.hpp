// SPDX-License-Identifier: MIT
#pragma once

// scan_arguments(): the command line split into the options it gives, with their values, and
// the words that belong to none, by the rules of Python's argparse (3.11).

#include "core/cli/option_table.hpp"
#include "core/util/result.hpp"

#include <span>
#include <string>
#include <vector>

namespace core {

// One occurrence of an option on the command line, with its values.
struct GivenOption {
    const OptionRow* row;
    std::vector<std::string> values;
};

struct ScannedArguments {
    std::vector<GivenOption> options; // in command-line order
    std::vector<std::string> strays;  // the words that belong to no option
};

// Reads `arguments` against `rows`: a unique prefix of a long name names its option, a value
// comes after "=", as the next words or directly after a short name ("-j4"); the letters after
// a short flag are short options of their own ("-hV"); a word that names an option, or looks
// like one, ends the values before it, but "-", negative numbers and words with a space are
// values; "--" ends the options. Fails with the message of the first usage error.
[[nodiscard]] Result<ScannedArguments> scan_arguments(std::span<const OptionRow> rows,
                                                      const std::vector<std::string>& arguments);

// Whether a word before any "--" is `row`'s short form or a prefix of its long form ("--he"),
// whatever else the command line gets wrong.
[[nodiscard]] bool names_option(const std::vector<std::string>& arguments, const OptionRow& row);

} // namespace core

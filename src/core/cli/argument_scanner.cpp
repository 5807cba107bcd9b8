// SPDX-License-Identifier: MIT
// Our own scanner rather than Boost.Program_options: Boost reads a command line by other rules
// than argparse's (it takes an option word or "--" as a value, refuses "-1" as one, throws on an
// ambiguous prefix), and each of them had to be undone after it.
#include "core/cli/argument_scanner.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace core {

namespace {

// What a word that starts with "-" names: an option (none, or several candidates for an
// ambiguous prefix) and the value joined to it ("--name=VALUE", "-xVALUE", "-x=VALUE").
struct NamedOption {
    const OptionRow* row = nullptr;
    std::vector<const OptionRow*> candidates;
    std::optional<std::string> joined;
};

NamedOption named_long_option(std::span<const OptionRow> rows, const std::string& word) {
    NamedOption named;
    const std::size_t equals = word.find('=');
    const std::string_view name =
        std::string_view(word).substr(2, equals == std::string::npos ? equals : equals - 2);
    if (equals != std::string::npos) {
        named.joined = word.substr(equals + 1);
    }
    if (name.empty()) {
        return named;
    }
    for (const OptionRow& row : rows) {
        if (row.long_name == name) {
            named.row = &row;
            named.candidates.clear();
            return named;
        }
        if (row.long_name.starts_with(name)) {
            named.candidates.push_back(&row);
        }
    }
    if (named.candidates.size() == 1) {
        named.row = named.candidates.front();
        named.candidates.clear();
    }
    return named;
}

// `word` starts with "-" and has two characters at least.
NamedOption named_option(std::span<const OptionRow> rows, const std::string& word) {
    if (word.starts_with("--")) {
        return named_long_option(rows, word);
    }
    NamedOption named;
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const OptionRow& row) {
        return row.short_name != '\0' && row.short_name == word[1];
    });
    named.row = found != rows.end() ? &*found : nullptr;
    if (word.size() > 2) {
        named.joined = word.substr(word[2] == '=' ? 3 : 2);
    }
    return named;
}

// "-5", "-1.5", "-.5", as argparse tells negative numbers from options.
bool is_negative_number(std::string_view word) {
    const auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
    };
    if (!word.starts_with('-')) {
        return false;
    }
    const std::string_view number = word.substr(1);
    const std::size_t dot = number.find('.');
    if (dot == std::string_view::npos) {
        return digits(number);
    }
    return (dot == 0 || digits(number.substr(0, dot))) && digits(number.substr(dot + 1));
}

// Whether argparse takes `word` for an option, which then ends the values before it: "--", any
// word that names an option, and any other that starts with "-", but for "-" itself, a negative
// number and a word with a space in it, which are values.
bool is_option_word(std::span<const OptionRow> rows, const std::string& word) {
    if (word.size() < 2 || word.front() != '-') {
        return false;
    }
    if (word == "--") {
        return true;
    }
    if (const NamedOption named = named_option(rows, word);
        named.row != nullptr || !named.candidates.empty()) {
        return true;
    }
    return !is_negative_number(word) && word.find(' ') == std::string::npos;
}

// An option as typed, without a value joined to it ("--name=VALUE", "-xVALUE"): a mistyped
// --token or -T still carries the user's secret, and errors end up in terminals and CI logs.
std::string without_joined_value(const std::string& word) {
    if (!word.starts_with("--")) {
        return word.substr(0, 2);
    }
    return word.substr(0, word.find('='));
}

// The option the option word `words[next - 1]` names, with the values it takes from `words`
// (`next` moves past them), or the usage error it makes.
Result<GivenOption> take_option(std::span<const OptionRow> rows, std::vector<std::string>& words,
                                std::size_t& next) {
    const std::string word = words[next - 1];
    const NamedOption named = named_option(rows, word);
    if (!named.candidates.empty()) {
        std::string candidates;
        for (const OptionRow* candidate : named.candidates) {
            candidates +=
                fmt::format("{}--{}", candidates.empty() ? "" : ", ", candidate->long_name);
        }
        return Error{fmt::format("ambiguous option: {} could match {}", without_joined_value(word),
                                 candidates)};
    }
    if (named.row == nullptr) {
        return Error{fmt::format("unrecognized arguments: {}", without_joined_value(word))};
    }
    const OptionRow& row = *named.row;
    GivenOption given{&row, {}};
    if (row.arity == Arity::none) {
        if (named.joined && word.starts_with("--")) {
            return Error{fmt::format("argument {}: ignored explicit argument", display_name(row))};
        }
        if (named.joined) {
            // fmt rather than "-" + …: g++ 12 at -O2 warns of an overlap in that operator+.
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(next),
                         fmt::format("-{}", std::string_view(word).substr(2)));
        }
        return given;
    }
    if (named.joined) {
        given.values.push_back(*named.joined);
    }
    const std::size_t most = row.arity == Arity::one_or_more ? words.size() : 1;
    while (given.values.size() < most && next < words.size() &&
           !is_option_word(rows, words[next])) {
        given.values.push_back(words[next++]);
    }
    if (given.values.empty()) {
        return Error{fmt::format("argument {}: expected {}", display_name(row),
                                 row.arity == Arity::one_or_more ? "at least one argument"
                                                                 : "one argument")};
    }
    return given;
}

} // namespace

Result<ScannedArguments> scan_arguments(std::span<const OptionRow> rows,
                                        const std::vector<std::string>& arguments) {
    std::vector<std::string> words = arguments;
    ScannedArguments scanned;
    for (std::size_t next = 0; next < words.size();) {
        const std::string& word = words[next++];
        if (word == "--") {
            scanned.strays.insert(scanned.strays.end(),
                                  words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
            break;
        }
        if (!is_option_word(rows, word)) {
            scanned.strays.push_back(word);
            continue;
        }
        auto taken = take_option(rows, words, next);
        if (!taken) {
            return std::move(taken).error();
        }
        scanned.options.push_back(std::move(taken).value());
    }
    return scanned;
}

bool names_option(const std::vector<std::string>& arguments, const OptionRow& row) {
    const std::string long_form = fmt::format("--{}", row.long_name);
    const std::string short_form =
        row.short_name != '\0' ? std::string{'-', row.short_name} : std::string();
    return std::any_of(arguments.begin(), std::find(arguments.begin(), arguments.end(), "--"),
                       [&](const std::string& argument) {
                           return (!short_form.empty() && argument == short_form) ||
                                  (argument.size() >= 3 && argument.starts_with("--") &&
                                   long_form.starts_with(argument));
                       });
}

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/cli/argument_scanner.hpp"

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

// A table of its own, with a long name that is a prefix of another, which ferolan's lacks.
const std::array<core::OptionRow, 7> ROWS = {{
    {.short_name = 'h', .long_name = "help"},
    {.short_name = 'V', .long_name = "version"},
    {.short_name = 'g', .long_name = "group", .arity = core::Arity::one},
    {.short_name = 'u', .long_name = "urls", .arity = core::Arity::one_or_more},
    {.long_name = "api", .arity = core::Arity::one},
    {.long_name = "apis", .arity = core::Arity::one},
    {.long_name = "private"},
}};

// The scan as one line: each option with its values, then the strays; or the usage error.
std::string scanned(const Strings& arguments) {
    const auto scan = core::scan_arguments(ROWS, arguments);
    if (!scan) {
        return "error: " + scan.error().message;
    }
    std::vector<std::string> words;
    for (const core::GivenOption& given : scan->options) {
        words.push_back(fmt::format("{}[{}]", given.row->long_name, fmt::join(given.values, ",")));
    }
    return fmt::format("{} | {}", fmt::join(words, " "), fmt::join(scan->strays, " "));
}

TEST(ArgumentScanner, reads_the_edges_of_argparse_rules) {
    struct Case {
        Strings arguments;
        std::string scan;
    };
    // clang-format off
    const std::vector<Case> cases = {
        // A long name given whole is that option even when it starts another.
        {.arguments = {"--api", "a", "--apis", "b"}, .scan = "api[a] apis[b] | "},
        {.arguments = {"--api=a", "--apis=b"}, .scan = "api[a] apis[b] | "},
        {.arguments = {"--apis", "a", "--ap", "b"}, .scan = "error: ambiguous option: --ap could match --api, --apis"},
        // Three dashes name no option.
        {.arguments = {"---g", "x"}, .scan = "error: unrecognized arguments: ---g"},
        // Clustered flags, in the order given; a value-taking option takes the rest as its value.
        {.arguments = {"-hV"}, .scan = "help[] version[] | "},
        {.arguments = {"-Vh"}, .scan = "version[] help[] | "},
        {.arguments = {"-hx"}, .scan = "error: unrecognized arguments: -x"},
        {.arguments = {"-hgx=y"}, .scan = "help[] group[x=y] | "},
        {.arguments = {"-g=x=y", "--group=a=b"}, .scan = "group[x=y] group[a=b] | "},
        {.arguments = {"--private=yes"}, .scan = "error: argument --private: ignored explicit argument"},
        // A value joined to a name that names nothing is never shown: it may be a secret.
        {.arguments = {"--tokn=secret"}, .scan = "error: unrecognized arguments: --tokn"},
        {.arguments = {"-tsecret"}, .scan = "error: unrecognized arguments: -t"},
        // Only what argparse takes for a negative number is a value.
        {.arguments = {"-u", "-1", "-.5", "-1.5"}, .scan = "urls[-1,-.5,-1.5] | "},
        {.arguments = {"-u", "a", "-1."}, .scan = "error: unrecognized arguments: -1"},
        {.arguments = {"-u", "a", "--", "-h", "--private"}, .scan = "urls[a] | -h --private"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(scanned(c.arguments), c.scan);
    }
}

TEST(ArgumentScanner, finds_an_option_named_anywhere_before_the_end_of_options) {
    const core::OptionRow& help = ROWS[0];
    struct Case {
        Strings arguments;
        bool named;
    };
    const std::vector<Case> cases = {
        {.arguments = {"--bogus", "-h"}, .named = true}, {.arguments = {"--he"}, .named = true},
        {.arguments = {"--help"}, .named = true},        {.arguments = {"--"}, .named = false},
        {.arguments = {"--", "-h"}, .named = false},     {.arguments = {"--helps"}, .named = false},
        {.arguments = {"-hV"}, .named = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(core::names_option(c.arguments, help), c.named);
    }
}

} // namespace

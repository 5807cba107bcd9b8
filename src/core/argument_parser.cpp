// SPDX-License-Identifier: MIT
#include "core/argument_parser.hpp"

#include "core/cli/argument_scanner.hpp"
#include "core/cli/option_table.hpp"
#include "core/cli/value_checks.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace core {

const std::string_view USAGE =
    R"(ferolan [-h] [-g GROUP] (-u URLS [URLS ...] | -f FILE) -t TOKEN [-T GitHubTOKEN]
--------------------------------------------------

ferolan -u "https://example.com/owner/project.git" -g "GitHub" -t "gitea_token"

ferolan -u "https://example.com/owner/project.git" "https://example.com/owner/other.git" -t "gitea_token"

ferolan -f ferolans.txt -g "Public" -t "gitea_token"

ferolan -f ferolans.txt -u "https://example.com/owner/project.git" -t "gitea_token"

ferolan --giturl "https://gitea.example.com" -t "gitea_token" -u "https://example.com/owner/private.git" -g "Personal" -T "github_token"


--------------------------------------------------
)";

namespace {

constexpr std::string_view PROGRAM_NAME = "ferolan";
constexpr std::string_view DESCRIPTION = "Script to add mirror repo into gitea";
constexpr std::string_view EPILOG =
    "the developer is not responsible for the operation of the script :)";

// Column at which help texts start, and the width they wrap at.
constexpr std::size_t HELP_COLUMN = 24;
constexpr std::size_t HELP_WIDTH = 80;

// The option as the help heads its entry: "-g GROUP, --group GROUP".
std::string invocation(const OptionRow& row) {
    const std::string value = row.arity == Arity::one_or_more
                                  ? fmt::format("{0} [{0} ...]", row.placeholder)
                                  : std::string(row.placeholder);
    if (row.short_name == '\0') {
        return value.empty() ? fmt::format("--{}", row.long_name)
                             : fmt::format("--{} {}", row.long_name, value);
    }
    if (value.empty()) {
        return fmt::format("-{}, --{}", row.short_name, row.long_name);
    }
    return fmt::format("-{0} {2}, --{1} {2}", row.short_name, row.long_name, value);
}

// Word-wraps `text` into lines of at most `width` columns.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::istringstream words{std::string(text)};
    std::string word;
    std::string line;
    while (words >> word) {
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(std::move(line));
            line.clear();
        }
        line += line.empty() ? word : " " + word;
    }
    if (!line.empty()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

// The usage text as shown: every run of empty lines becomes a single one.
std::string shown_usage() {
    std::string shown;
    shown.reserve(USAGE.size());
    for (const char c : USAGE) {
        const bool third_line_break = c == '\n' && shown.size() >= 2 && shown.ends_with("\n\n");
        if (!third_line_break) {
            shown.push_back(c);
        }
    }
    return fmt::format("usage: {}", shown);
}

// A help entry with its text: "  NAMES   TEXT", the text wrapped at HELP_COLUMN, on the same
// line when the names leave room for it.
std::string help_entry(std::string_view names, std::string_view text) {
    const std::string heading = fmt::format("  {}", names);
    const std::vector<std::string> lines = wrap(text, HELP_WIDTH - HELP_COLUMN);
    std::string entry;
    std::size_t first = 0;
    if (heading.size() + 2 <= HELP_COLUMN && !lines.empty()) {
        entry += fmt::format("{:<{}}{}\n", heading, HELP_COLUMN, lines.front());
        first = 1;
    } else {
        entry += heading + "\n";
    }
    for (std::size_t i = first; i < lines.size(); ++i) {
        entry += fmt::format("{:<{}}{}\n", "", HELP_COLUMN, lines[i]);
    }
    return entry;
}

// The entries after the options: what a script or a crontab needs besides them.
std::string after_the_options() {
    using Entries = std::vector<std::pair<std::string, std::string>>;
    const Entries environment = {
        {std::string(GITEA_TOKEN_VARIABLE), "The Gitea token, when -t is not given"},
        {std::string(GITHUB_TOKEN_VARIABLE), "The GitHub token, when -T is not given"},
        {"NO_COLOR", "Set and not empty: the log is written without colours"},
    };
    const Entries statuses = {
        {"0", "The run completed (with --check: every entry ended done), or -h, -V"},
        {"1", "The run did not go through (nothing or only part was sent), or the log or "
              "report could not be written: one \"ferolan: error:\" line says why"},
        {"2", "The command line is wrong"},
        {std::to_string(CHECK_FAILED_STATUS),
         "With --check: the run completed, and the summary lists the entries that did not end "
         "done"},
        {"128+N", "Stopped by signal N: 130 after Ctrl-C, 143 after SIGTERM, 129 after SIGHUP"},
    };
    std::string text = "\nenvironment:\n";
    for (const auto& [name, meaning] : environment) {
        text += help_entry(name, meaning);
    }
    text += "\nexit status:\n";
    for (const auto& [status, meaning] : statuses) {
        text += help_entry(status, meaning);
    }
    text += "\nEvery option, the report, the nightly job and more: man ferolan\n";
    return text;
}

const OptionRow& row_of(Action action) {
    const auto rows = option_table();
    return *std::find_if(rows.begin(), rows.end(),
                         [&](const OptionRow& row) { return row.action == action; });
}

// The checks of the table in the order of their rank.
std::vector<const OptionRow*> checked_rows() {
    std::vector<const OptionRow*> checked;
    for (const OptionRow& row : option_table()) {
        if (row.check != nullptr) {
            checked.push_back(&row);
        }
    }
    std::sort(checked.begin(), checked.end(), [](const OptionRow* one, const OptionRow* other) {
        return one->check_rank < other->check_rank;
    });
    return checked;
}

// The first value that cannot be used as it stands, as a usage error's message.
Result<void> check_values(const Options& options) {
    for (const OptionRow* row : checked_rows()) {
        if (auto checked = row->check(options); !checked) {
            return Error{fmt::format("argument {}: {}", display_name(*row),
                                     std::move(checked).error().message)};
        }
    }
    return {};
}

// Drops what the command line may repeat or add that means nothing more: trailing slashes of
// the server addresses (they would double the slash before "api/v1/…"), and repeats of a
// GitHub name in another case, since GitHub's names ignore case.
void drop_repeats_and_trailing_slashes(Options& options) {
    for (std::string* address : {&options.giturl, &options.discovery.api}) {
        while (address->ends_with('/')) {
            address->pop_back();
        }
    }
    for (std::vector<std::string>* names :
         {&options.discovery.accounts, &options.discovery.starred}) {
        std::vector<std::string> first_spellings;
        for (std::string& name : *names) {
            if (std::none_of(
                    first_spellings.begin(), first_spellings.end(),
                    [&](const std::string& kept) { return equal_ignoring_case(kept, name); })) {
                first_spellings.push_back(std::move(name));
            }
        }
        *names = std::move(first_spellings);
    }
}

} // namespace

// One pass in command-line order, kept whole so that the precedence of help, bad values and
// stray arguments reads in one place.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
ParseResult ArgumentParser::parse(const std::vector<std::string>& arguments,
                                  const Environment& environment) const {
    const auto scanned = scan_arguments(option_table(), arguments);
    if (!scanned) {
        // The help and the version are asked for anywhere, however wrong the rest.
        if (names_option(arguments, row_of(Action::show_help))) {
            return ParserExit{0, help(), ""};
        }
        if (names_option(arguments, row_of(Action::show_version))) {
            return ParserExit{0, version(), ""};
        }
        return ParserExit{2, "", usage_error(scanned.error().message)};
    }

    Options options;
    std::optional<Error> problem;
    for (const auto& [row, values] : scanned->options) {
        if (row->action == Action::show_help) {
            return ParserExit{0, help(), ""};
        }
        if (row->action == Action::show_version) {
            return ParserExit{0, version(), ""};
        }
        if (!problem) {
            if (auto stored = row->store(options, values); !stored) {
                problem = Error{fmt::format("argument {}: {}", display_name(*row),
                                            std::move(stored).error().message)};
            }
        }
    }
    if (!problem) {
        if (auto checked = check_values(options); !checked) {
            problem = std::move(checked).error();
        }
    }
    if (problem) {
        return ParserExit{2, "", usage_error(problem->message)};
    }
    // Told as one text, as argparse tells them: a lone empty word leaves nothing to tell.
    if (const std::string strays = fmt::format("{}", fmt::join(scanned->strays, " "));
        !strays.empty()) {
        return ParserExit{2, "", usage_error(fmt::format("unrecognized arguments: {}", strays))};
    }

    // The one required option is the token, for which GITEA_TOKEN may stand in.
    const auto rows = option_table();
    const OptionRow& token_row =
        *std::find_if(rows.begin(), rows.end(), [](const OptionRow& row) { return row.required; });
    const bool token_given =
        std::any_of(scanned->options.begin(), scanned->options.end(),
                    [&](const GivenOption& given) { return given.row == &token_row; });
    if (!token_given) {
        if (!environment.gitea_token || environment.gitea_token->empty()) {
            return ParserExit{2, "",
                              usage_error(fmt::format("the following arguments are required: {}",
                                                      display_name(token_row)))};
        }
        options.token = *environment.gitea_token;
        if (auto checked = check_control_characters(options.token, "the token"); !checked) {
            return ParserExit{2, "",
                              usage_error(fmt::format("GITEA_TOKEN: {}", checked.error().message))};
        }
        options.secrets.push_back(options.token);
    }
    if (!options.githubtoken && environment.github_token && !environment.github_token->empty()) {
        options.githubtoken = *environment.github_token;
        if (auto checked = check_control_characters(*options.githubtoken, "the GitHub token");
            !checked) {
            return ParserExit{
                2, "",
                usage_error(fmt::format("{}: {}", GITHUB_TOKEN_VARIABLE, checked.error().message))};
        }
        options.secrets.push_back(*options.githubtoken);
    }
    drop_repeats_and_trailing_slashes(options);
    return options;
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): asked of a parser, like parse()
std::string ArgumentParser::help() const {
    std::string text = shown_usage();
    text += fmt::format("\n{}\n\noptions:\n", DESCRIPTION);
    for (const OptionRow& row : option_table()) {
        text += help_entry(invocation(row), row.help);
    }
    text += after_the_options();
    text += fmt::format("\n{}\n", EPILOG);
    return text;
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): asked of a parser, like parse()
std::string ArgumentParser::usage_error(std::string_view message) const {
    return fmt::format("{}{}: error: {}\n", shown_usage(), PROGRAM_NAME, message);
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): asked of a parser, like parse()
std::string ArgumentParser::usage() const {
    return shown_usage();
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): asked of a parser, like parse()
std::string ArgumentParser::version() const {
    return fmt::format("{} {}\n", PROGRAM_NAME, FEROLAN_VERSION);
}

ArgumentParser create_parser() {
    return {};
}

} // namespace core

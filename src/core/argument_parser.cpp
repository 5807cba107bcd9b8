// SPDX-License-Identifier: MIT
#include "core/argument_parser.hpp"

#include "core/text.hpp"
#include "core/url_origin.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <sstream>
#include <tuple>

#include <boost/program_options/errors.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <fmt/format.h>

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

namespace po = boost::program_options;

constexpr std::string_view PROGRAM_NAME = "ferolan";
constexpr std::string_view DESCRIPTION = "Script to add mirror repo into gitea";
constexpr std::string_view EPILOG =
    "the developer is not responsible for the operation of the script :)";

// One entry of the option list, in the order the help shows it.
struct OptionInfo {
    char short_name; // '\0' for an option that has only its long form
    std::string_view long_name;
    std::string_view placeholder; // empty for a flag
    bool many_values;
    std::string_view help;
};

const std::string GIT_URL_HELP =
    fmt::format("Provide git url where you want store your repositories. Default link {}", GIT_URL);
const std::string JOBS_HELP =
    fmt::format("How many migration requests may run at the same time. Default {}", DEFAULT_JOBS);

const std::string API_HELP =
    fmt::format("Base address of the GitHub REST API. Default {}; GitHub Enterprise Server: "
                "https://HOST/api/v3",
                GITHUB_API);

const std::array<OptionInfo, 19> OPTION_TABLE = {{
    {'h', "help", "", false, "show this help message and exit"},
    {'g', "group", "GROUP", false, "Add repository to GROUP name. It also named Organisation"},
    {'u', "urls", "URLS", true,
     "Provide url or urls to mirror with it in format: https://example.com/owner/project.git. "
     "You can provide multiple urls separated by space. Names will generate automatically from "
     "links"},
    {'f', "file", "FILE", false,
     "Add file with urls. Each url on new line. Can be combined with --url option. Names will "
     "generate automatically from links"},
    {'t', "token", "TOKEN", false,
     "Access token to gitea API. More information: "
     "https://docs.gitea.com/development/api-usage#authentication"},
    {'T', "githubtoken", "GITHUBTOKEN", false,
     "Please provide github token to get access to private repositories"},
    {'l', "giturl", "GITURL", false, GIT_URL_HELP},
    {'j', "jobs", "JOBS", false, JOBS_HELP},
    {'\0', "report", "REPORT", false,
     "Write what became of each url to REPORT, one JSON object per line"},
    {'\0', "private", "", false, "Create every mirror of the run as a private repository"},
    {'\0', "dry-run", "", false,
     "Show the mirrors that would be requested and what Gitea would refuse, and send nothing"},
    {'\0', "account", "NAME", true,
     "Also mirror every repository of these GitHub users or organisations (with -T, the private "
     "ones the token can read as well)"},
    {'\0', "starred", "NAME", true, "Also mirror the repositories these GitHub users starred"},
    {'\0', "skip-forks", "", false, "Leave out the forks found with --account or --starred"},
    {'\0', "skip-archived", "", false, "Leave out the archived repositories found"},
    {'\0', "include", "GLOB", false,
     "Keep only the repositories found whose name matches GLOB (shell-style, any case); may be "
     "given several times"},
    {'\0', "exclude", "GLOB", false,
     "Leave out the repositories found whose name matches GLOB; may be given several times"},
    {'\0', "api", "URL", false, API_HELP},
    {'V', "version", "", false, "show program's version number and exit"},
}};

// Everything argparse-like users expect, including unique-prefix abbreviation of long options.
constexpr int PARSER_STYLE = po::command_line_style::default_style;

// Column at which help texts start, and the width they wrap at.
constexpr std::size_t HELP_COLUMN = 24;
constexpr std::size_t HELP_WIDTH = 80;

const OptionInfo* find_option(std::string_view name) {
    while (!name.empty() && name.front() == '-') {
        name.remove_prefix(1);
    }
    for (const OptionInfo& option_info : OPTION_TABLE) {
        if (option_info.long_name == name || (name.size() == 1 && option_info.short_name != '\0' &&
                                              name.front() == option_info.short_name)) {
            return &option_info;
        }
    }
    return nullptr;
}

std::string display_name(const OptionInfo& option_info) {
    if (option_info.short_name == '\0') {
        return fmt::format("--{}", option_info.long_name);
    }
    return fmt::format("-{}/--{}", option_info.short_name, option_info.long_name);
}

std::string display_name(std::string_view raw_name) {
    const OptionInfo* option_info = find_option(raw_name);
    return option_info != nullptr ? display_name(*option_info) : std::string(raw_name);
}

std::string invocation(const OptionInfo& option_info) {
    const std::string value = option_info.many_values
                                  ? fmt::format("{0} [{0} ...]", option_info.placeholder)
                                  : std::string(option_info.placeholder);
    if (option_info.short_name == '\0') {
        return value.empty() ? fmt::format("--{}", option_info.long_name)
                             : fmt::format("--{} {}", option_info.long_name, value);
    }
    if (value.empty()) {
        return fmt::format("-{}, --{}", option_info.short_name, option_info.long_name);
    }
    return fmt::format("-{0} {2}, --{1} {2}", option_info.short_name, option_info.long_name, value);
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

// Whether the arguments ask for the option `short_name`/`long_name` (a unique prefix of the long
// name counts), which then wins over any other problem of the command line.
bool asks_for(const std::vector<std::string>& arguments, std::string_view short_name,
              std::string_view long_name) {
    for (const std::string& argument : arguments) {
        if (argument == "--") {
            return false;
        }
        const bool long_prefix =
            argument.size() >= 3 && argument.starts_with("--") && long_name.starts_with(argument);
        if (argument == short_name || long_prefix) {
            return true;
        }
    }
    return false;
}

bool asks_for_help(const std::vector<std::string>& arguments) {
    return asks_for(arguments, "-h", "--help");
}

bool asks_for_version(const std::vector<std::string>& arguments) {
    return asks_for(arguments, "-V", "--version");
}

// Why `value` of an option cannot go into a request header or body, naming it as `what`
// ("the token") and never echoing it: a line break would add headers of its own, and a token
// read from a Windows file ends in a carriage return.
std::optional<std::string> control_character_problem(std::string_view value,
                                                     std::string_view what) {
    const auto is_control = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    };
    const auto named = [](char c) -> std::string {
        switch (c) {
        case '\r':
            return "a carriage return";
        case '\n':
            return "a line feed";
        case '\0':
            return "a NUL byte";
        case '\t':
            return "a tab";
        default:
            return "a control character";
        }
    };
    if (value.empty()) {
        return std::nullopt;
    }
    if (is_control(value.back())) {
        return fmt::format("{} ends in {}", what, named(value.back()));
    }
    if (is_control(value.front())) {
        return fmt::format("{} starts with {}", what, named(value.front()));
    }
    if (const auto* found = std::find_if(value.begin(), value.end(), is_control);
        found != value.end()) {
        return fmt::format("{} holds {}", what, named(*found));
    }
    return std::nullopt;
}

// Why the server address cannot be used, if it cannot: only http and https carry the token,
// and a query or fragment would end up in the request path.
std::optional<std::string> giturl_problem(std::string_view giturl) {
    if (!starts_with_ignoring_case(giturl, "http://") &&
        !starts_with_ignoring_case(giturl, "https://")) {
        return "the server address must start with http:// or https://";
    }
    if (giturl.find_first_of("?#") != std::string_view::npos) {
        return "the server address must not hold a query (?) or a fragment (#)";
    }
    return std::nullopt;
}

// Why `name` cannot be a GitHub account's name, if it cannot. It becomes part of a request's
// path, so nothing that could change the path (a slash, "..", a query) is let through.
std::optional<std::string> account_name_problem(std::string_view name) {
    const bool allowed = std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
    });
    if (name.empty() || name == "." || name == ".." || !allowed) {
        return fmt::format("'{}' is not a GitHub account name", escape_control_characters(name));
    }
    return std::nullopt;
}

// Why the API address cannot be used, if it cannot: the GitHub token goes there, so only
// https, or http to this machine itself (for tests), and nothing that would end up in a path.
std::optional<std::string> api_problem(std::string_view api) {
    const bool https = starts_with_ignoring_case(api, "https://");
    if (!https && !(starts_with_ignoring_case(api, "http://") && is_loopback_url(api))) {
        return "the API address must start with https:// (http:// only for this machine)";
    }
    if (api.find_first_of("?#") != std::string_view::npos) {
        return "the API address must not hold a query (?) or a fragment (#)";
    }
    if (!url_origin(api)) {
        return "the API address is not a valid URL";
    }
    return std::nullopt;
}

// Any positive whole number: values beyond what a std::size_t holds mean "as many as there are
// entries" just as well, so they are held at its maximum rather than refused.
std::optional<std::size_t> parse_jobs(const std::string& text) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::size_t value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        return std::numeric_limits<std::size_t>::max();
    }
    if (error != std::errc() || value == 0) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> non_empty(std::string value) {
    if (value.empty()) {
        return std::nullopt;
    }
    return value;
}

// An option as typed, without a value joined to it ("--name=VALUE", "-xVALUE"): a mistyped
// --token or -T still carries the user's secret, and errors end up in terminals and CI logs.
std::string without_joined_value(const std::string& name) {
    if (!name.starts_with("--") && name.starts_with('-')) {
        return name.substr(0, 2);
    }
    return name.substr(0, name.find('='));
}

// Turns Boost's diagnostics into messages in the wording the help's users know.
std::string describe(const po::error& error) {
    if (const auto* unknown = dynamic_cast<const po::unknown_option*>(&error)) {
        return fmt::format("unrecognized arguments: {}",
                           without_joined_value(unknown->get_option_name()));
    }
    if (const auto* ambiguous = dynamic_cast<const po::ambiguous_option*>(&error)) {
        std::string candidates;
        for (const std::string& alternative : ambiguous->alternatives()) {
            candidates += fmt::format("{}--{}", candidates.empty() ? "" : ", ", alternative);
        }
        return fmt::format("ambiguous option: {} could match {}",
                           without_joined_value(ambiguous->get_option_name()), candidates);
    }
    if (const auto* syntax = dynamic_cast<const po::invalid_command_line_syntax*>(&error)) {
        const std::string name = display_name(syntax->get_option_name());
        switch (syntax->kind()) {
        case po::invalid_syntax::missing_parameter: {
            const OptionInfo* option_info = find_option(syntax->get_option_name());
            const bool many = option_info != nullptr && option_info->many_values;
            return fmt::format("argument {}: expected {}", name,
                               many ? "at least one argument" : "one argument");
        }
        case po::invalid_syntax::extra_parameter:
            return fmt::format("argument {}: ignored explicit argument", name);
        default:
            break;
        }
    }
    if (dynamic_cast<const po::too_many_positional_options_error*>(&error) != nullptr) {
        return "unrecognized arguments: positional arguments are not accepted";
    }
    return error.what();
}

// Boost refuses "--option=" with nothing after the sign; an empty value is still a value, so
// such an argument is handed over as the option followed by an empty argument.
std::vector<std::string> with_empty_values_apart(const std::vector<std::string>& arguments) {
    std::vector<std::string> result;
    result.reserve(arguments.size());
    for (const std::string& argument : arguments) {
        if (argument == "--") {
            result.insert(result.end(), &argument, arguments.data() + arguments.size());
            break;
        }
        if (argument.size() > 3 && argument.starts_with("--") && argument.ends_with('=') &&
            argument.find('=') == argument.size() - 1) {
            result.push_back(argument.substr(0, argument.size() - 1));
            result.emplace_back();
        } else {
            result.push_back(argument);
        }
    }
    return result;
}

// The values of one parsed option, taken from the arguments as typed: Boost drops empty
// values, and a short option's joined value may begin with "=" ("-g=NAME").
std::vector<std::string> option_values(const po::option& option) {
    std::vector<std::string> values;
    const auto& tokens = option.original_tokens;
    if (tokens.empty()) {
        return values;
    }
    const std::string& first = tokens.front();
    if (first.starts_with("--")) {
        if (const std::size_t equals = first.find('='); equals != std::string::npos) {
            values.push_back(first.substr(equals + 1));
        }
    } else if (first.size() > 2) {
        values.push_back(first.substr(first[2] == '=' ? 3 : 2));
    }
    values.insert(values.end(), tokens.begin() + 1, tokens.end());
    return values;
}

// A value given as an argument of its own that looks like an option ("-x"): a mistyped
// command line, not a value, unless it was joined with "=" or to the option itself.
const std::string* value_looking_like_option(const po::option& option,
                                             const std::vector<std::string>& values) {
    const std::size_t joined = option.original_tokens.size() > values.size() ? 0 : 1;
    for (std::size_t i = joined; i < values.size(); ++i) {
        if (values[i].size() > 1 && values[i].front() == '-') {
            return &values[i];
        }
    }
    return nullptr;
}

// The first value that cannot be used as it stands, as a usage error's message; "" when none.
std::string value_problem(const Options& options) {
    const auto named = [](const OptionInfo& option, const std::optional<std::string>& bad) {
        return bad ? fmt::format("argument {}: {}", display_name(option), *bad) : std::string();
    };
    for (const auto& [name, value, what] :
         {std::tuple{"token", std::optional<std::string>(options.token), "the token"},
          std::tuple{"githubtoken", options.githubtoken, "the GitHub token"},
          std::tuple{"group", options.group, "the group"}}) {
        if (value) {
            if (auto problem = named(*find_option(name), control_character_problem(*value, what));
                !problem.empty()) {
                return problem;
            }
        }
    }
    for (const auto* names : {&options.discovery.accounts, &options.discovery.starred}) {
        for (const std::string& name : *names) {
            if (auto problem = named(
                    *find_option(names == &options.discovery.accounts ? "account" : "starred"),
                    account_name_problem(name));
                !problem.empty()) {
                return problem;
            }
        }
    }
    if (auto problem = named(*find_option("api"), api_problem(options.discovery.api));
        !problem.empty()) {
        return problem;
    }
    return named(*find_option("giturl"), giturl_problem(options.giturl));
}

} // namespace

ArgumentParser::ArgumentParser() : options_(std::make_unique<po::options_description>()) {
    auto add = options_->add_options();
    for (const OptionInfo& option_info : OPTION_TABLE) {
        const std::string names =
            option_info.short_name == '\0'
                ? std::string(option_info.long_name)
                : fmt::format("{},{}", option_info.long_name, option_info.short_name);
        if (option_info.placeholder.empty()) {
            add(names.c_str(), std::string(option_info.help).c_str());
        } else if (option_info.many_values) {
            add(names.c_str(), po::value<std::vector<std::string>>()->multitoken(),
                std::string(option_info.help).c_str());
        } else {
            add(names.c_str(), po::value<std::string>(), std::string(option_info.help).c_str());
        }
    }
}

// One pass in command-line order, kept whole so that the precedence of help, bad values and
// stray arguments reads in one place.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
ParseResult ArgumentParser::parse(const std::vector<std::string>& arguments,
                                  const Environment& environment) const {
    po::parsed_options parsed(options_.get());
    try {
        parsed = po::command_line_parser(with_empty_values_apart(arguments))
                     .options(*options_)
                     .style(PARSER_STYLE)
                     .run();
    } catch (const po::error& error) {
        if (asks_for_help(arguments)) {
            return ParserExit{0, help(), ""};
        }
        if (asks_for_version(arguments)) {
            return ParserExit{0, version(), ""};
        }
        return ParserExit{2, "", usage_error(describe(error))};
    }

    // Read in command-line order, so that a repeated option keeps its last value and a second
    // --urls replaces the first list.
    Options options;
    bool token_given = false;
    std::string strays;
    std::string problem;
    for (const po::option& option : parsed.options) {
        const std::string& key = option.string_key;
        if (key.empty() || option.position_key >= 0) {
            for (const std::string& token : option.original_tokens) {
                strays += strays.empty() ? token : " " + token;
            }
            continue;
        }
        if (key == "help") {
            return ParserExit{0, help(), ""};
        }
        if (key == "version") {
            return ParserExit{0, version(), ""};
        }
        const OptionInfo* option_info = find_option(key);
        const std::vector<std::string> values = option_values(option);
        if (!problem.empty() || option_info == nullptr) {
            continue;
        }
        if (const std::string* dashed = value_looking_like_option(option, values);
            dashed != nullptr && !option_info->many_values) {
            // "-j -1" is a number, just not a positive one.
            const bool negative_number = key == "jobs" && dashed->size() > 1 &&
                                         std::all_of(dashed->begin() + 1, dashed->end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
            problem =
                negative_number
                    ? fmt::format("argument -j/--jobs: invalid positive integer value: '{}'",
                                  *dashed)
                    : fmt::format("argument {}: expected one argument", display_name(*option_info));
            continue;
        }
        const std::string last = values.empty() ? std::string() : values.back();
        if (key == "group") {
            options.group = non_empty(last);
        } else if (key == "urls") {
            options.urls = values;
        } else if (key == "file") {
            options.file = last;
        } else if (key == "token") {
            options.token = last;
            token_given = true;
            options.secrets.insert(options.secrets.end(), values.begin(), values.end());
        } else if (key == "githubtoken") {
            options.githubtoken = non_empty(last);
            options.secrets.insert(options.secrets.end(), values.begin(), values.end());
        } else if (key == "giturl") {
            options.giturl = last;
        } else if (key == "report") {
            options.report = last;
        } else if (key == "private") {
            options.private_mirrors = true;
        } else if (key == "dry-run") {
            options.dry_run = true;
        } else if (key == "account") {
            auto& accounts = options.discovery.accounts;
            accounts.insert(accounts.end(), values.begin(), values.end());
        } else if (key == "starred") {
            auto& starred = options.discovery.starred;
            starred.insert(starred.end(), values.begin(), values.end());
        } else if (key == "skip-forks") {
            options.discovery.filter.skip_forks = true;
        } else if (key == "skip-archived") {
            options.discovery.filter.skip_archived = true;
        } else if (key == "include") {
            options.discovery.filter.include.push_back(last);
        } else if (key == "exclude") {
            options.discovery.filter.exclude.push_back(last);
        } else if (key == "api") {
            options.discovery.api = last;
            while (options.discovery.api.ends_with('/')) {
                options.discovery.api.pop_back();
            }
        } else if (key == "jobs") {
            const auto jobs = parse_jobs(last);
            if (!jobs) {
                problem =
                    fmt::format("argument -j/--jobs: invalid positive integer value: '{}'", last);
                continue;
            }
            options.jobs = *jobs;
        }
    }
    if (asks_for_help(arguments) && (!problem.empty() || !strays.empty())) {
        return ParserExit{0, help(), ""};
    }
    if (asks_for_version(arguments) && (!problem.empty() || !strays.empty())) {
        return ParserExit{0, version(), ""};
    }
    if (problem.empty()) {
        problem = value_problem(options);
    }
    if (!problem.empty()) {
        return ParserExit{2, "", usage_error(problem)};
    }
    if (!strays.empty()) {
        return ParserExit{2, "", usage_error(fmt::format("unrecognized arguments: {}", strays))};
    }
    if (!token_given && environment.gitea_token && !environment.gitea_token->empty()) {
        options.token = *environment.gitea_token;
        token_given = true;
        if (const auto bad = control_character_problem(options.token, "the token")) {
            return ParserExit{2, "", usage_error(fmt::format("GITEA_TOKEN: {}", *bad))};
        }
        options.secrets.push_back(options.token);
    }
    if (!token_given) {
        return ParserExit{2, "", usage_error("the following arguments are required: -t/--token")};
    }
    if (!options.githubtoken && environment.github_token && !environment.github_token->empty()) {
        options.githubtoken = *environment.github_token;
        if (const auto bad = control_character_problem(*options.githubtoken, "the GitHub token")) {
            return ParserExit{2, "",
                              usage_error(fmt::format("{}: {}", GITHUB_TOKEN_VARIABLE, *bad))};
        }
        options.secrets.push_back(*options.githubtoken);
    }
    return options;
}

ArgumentParser::ArgumentParser(ArgumentParser&&) noexcept = default;
ArgumentParser& ArgumentParser::operator=(ArgumentParser&&) noexcept = default;
ArgumentParser::~ArgumentParser() = default;

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): asked of a parser, like parse()
std::string ArgumentParser::help() const {
    std::string text = shown_usage();
    text += fmt::format("\n{}\n\noptions:\n", DESCRIPTION);
    for (const OptionInfo& option_info : OPTION_TABLE) {
        const std::string names = fmt::format("  {}", invocation(option_info));
        const std::vector<std::string> lines = wrap(option_info.help, HELP_WIDTH - HELP_COLUMN);
        std::size_t first = 0;
        if (names.size() + 2 <= HELP_COLUMN && !lines.empty()) {
            text += fmt::format("{:<{}}{}\n", names, HELP_COLUMN, lines.front());
            first = 1;
        } else {
            text += names + "\n";
        }
        for (std::size_t i = first; i < lines.size(); ++i) {
            text += fmt::format("{:<{}}{}\n", "", HELP_COLUMN, lines[i]);
        }
    }
    text += fmt::format("\n{}\n", EPILOG);
    return text;
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): asked of a parser, like parse()
std::string ArgumentParser::usage_error(std::string_view message) const {
    return fmt::format("{}{}: error: {}\n", shown_usage(), PROGRAM_NAME, message);
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): asked of a parser, like parse()
std::string ArgumentParser::version() const {
    return fmt::format("{} {}\n", PROGRAM_NAME, FEROLAN_VERSION);
}

ArgumentParser create_parser() {
    return {};
}

} // namespace core

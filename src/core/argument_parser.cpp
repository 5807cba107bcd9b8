// SPDX-License-Identifier: MIT
#include "core/argument_parser.hpp"

#include "core/net/url_origin.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <limits>
#include <regex>
#include <sstream>
#include <system_error>
#include <tuple>

#include <boost/program_options/errors.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/value_semantic.hpp>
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
    if (const Result<void> usable = check_server_address(giturl, "the server address"); !usable) {
        return usable.error().message;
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
    if (const Result<void> usable = check_server_address(api, "the API address"); !usable) {
        return usable.error().message;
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

// What a word that starts with "-" names: an option (nullptr for none) and the value joined to
// it ("--name=VALUE", "-xVALUE", "-x=VALUE").
struct NamedOption {
    const OptionInfo* info = nullptr;
    std::optional<std::string> joined;
};

// Throws po::ambiguous_option for a prefix of several long names.
NamedOption named_option(const po::options_description& description, const std::string& word) {
    NamedOption named;
    const po::option_description* found = nullptr;
    if (word.starts_with("--")) {
        const std::size_t equals = word.find('=');
        const std::string name = word.substr(2, equals == std::string::npos ? equals : equals - 2);
        found = name.empty() ? nullptr : description.find_nothrow(name, true);
        if (equals != std::string::npos) {
            named.joined = word.substr(equals + 1);
        }
    } else {
        found = description.find_nothrow(word.substr(0, 2), false);
        if (word.size() > 2) {
            named.joined = word.substr(word[2] == '=' ? 3 : 2);
        }
    }
    named.info = found != nullptr ? find_option(found->long_name()) : nullptr;
    return named;
}

// Whether argparse takes `word` for an option, which then ends the values before it: "--", any
// word that names an option, and any other that starts with "-", but for "-" itself, a negative
// number and a word with a space in it, which are values.
bool is_option_word(const po::options_description& description, const std::string& word) {
    if (word.size() < 2 || word.front() != '-') {
        return false;
    }
    try {
        if (word == "--" || named_option(description, word).info != nullptr) {
            return true;
        }
    } catch (const po::ambiguous_option&) {
        return true;
    }
    static const std::regex negative_number(R"(-\d+|-\d*\.\d+)");
    return !std::regex_match(word, negative_number) && word.find(' ') == std::string::npos;
}

// One option as the command line gives it, with its values.
struct GivenOption {
    const OptionInfo* info;
    std::vector<std::string> values;
};

// The command line as argparse reads it: the options in order, and the words that belong to
// none.
struct ReadArguments {
    std::vector<GivenOption> options;
    std::vector<std::string> strays;
};

// The option the option word `words[next - 1]` names, with the values it takes from `words`
// (`next` moves past them), or the message of the usage error it makes.
std::variant<GivenOption, std::string> take_option(const po::options_description& description,
                                                   std::vector<std::string>& words,
                                                   std::size_t& next) {
    const std::string word = words[next - 1];
    NamedOption named;
    try {
        named = named_option(description, word);
    } catch (const po::ambiguous_option& ambiguous) {
        std::string candidates;
        for (const std::string& alternative : ambiguous.alternatives()) {
            candidates += fmt::format("{}--{}", candidates.empty() ? "" : ", ", alternative);
        }
        return fmt::format("ambiguous option: {} could match {}", without_joined_value(word),
                           candidates);
    }
    if (named.info == nullptr) {
        return fmt::format("unrecognized arguments: {}", without_joined_value(word));
    }
    const OptionInfo& info = *named.info;
    GivenOption given{&info, {}};
    if (info.placeholder.empty()) {
        if (named.joined && word.starts_with("--")) {
            return fmt::format("argument {}: ignored explicit argument", display_name(info));
        }
        if (named.joined) {
            // "-hV": the letters after a short flag are short options of their own.
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(next), "-" + word.substr(2));
        }
        return given;
    }
    if (named.joined) {
        given.values.push_back(*named.joined);
    }
    const std::size_t most = info.many_values ? words.size() : 1;
    while (given.values.size() < most && next < words.size() &&
           !is_option_word(description, words[next])) {
        given.values.push_back(words[next++]);
    }
    if (given.values.empty()) {
        return fmt::format("argument {}: expected {}", display_name(info),
                           info.many_values ? "at least one argument" : "one argument");
    }
    return given;
}

// Reads the arguments into options and their values, or gives the message of the first usage
// error. Boost's own reader would take an option word ("--private", "--") as a value, and
// refuse "-1" as one; argparse, whose command line this is, does neither.
std::variant<ReadArguments, std::string> read_arguments(const po::options_description& description,
                                                        const std::vector<std::string>& arguments) {
    std::vector<std::string> words = arguments;
    ReadArguments read;
    for (std::size_t next = 0; next < words.size();) {
        const std::string& word = words[next++];
        if (word == "--") {
            read.strays.insert(read.strays.end(), words.begin() + static_cast<std::ptrdiff_t>(next),
                               words.end());
            break;
        }
        if (!is_option_word(description, word)) {
            read.strays.push_back(word);
            continue;
        }
        auto taken = take_option(description, words, next);
        if (auto* error = std::get_if<std::string>(&taken)) {
            return std::move(*error);
        }
        read.options.push_back(std::get<GivenOption>(std::move(taken)));
    }
    return read;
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

// Why the --report file cannot be written, if it cannot: it is the list file, however named (a
// link, "./list.txt"), which the report would overwrite before the list is read.
std::string report_problem(const Options& options) {
    if (!options.report || !options.file) {
        return "";
    }
    std::error_code error;
    const bool same = std::filesystem::is_regular_file(*options.file, error) &&
                      std::filesystem::equivalent(*options.file, *options.report, error);
    return same ? "argument --report: the report file is the list file given with -f/--file" : "";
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
    const auto read = read_arguments(*options_, arguments);
    if (const auto* error = std::get_if<std::string>(&read)) {
        if (asks_for_help(arguments)) {
            return ParserExit{0, help(), ""};
        }
        if (asks_for_version(arguments)) {
            return ParserExit{0, version(), ""};
        }
        return ParserExit{2, "", usage_error(*error)};
    }
    const auto& [given_options, stray_words] = std::get<ReadArguments>(read);
    const std::string strays = fmt::format("{}", fmt::join(stray_words, " "));

    // Read in command-line order, so that a repeated option keeps its last value and a second
    // --urls replaces the first list.
    Options options;
    bool token_given = false;
    std::string problem;
    for (const auto& [option_info, values] : given_options) {
        const std::string_view key = option_info->long_name;
        if (key == "help") {
            return ParserExit{0, help(), ""};
        }
        if (key == "version") {
            return ParserExit{0, version(), ""};
        }
        if (!problem.empty()) {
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
    if (problem.empty()) {
        problem = report_problem(options);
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
    drop_repeats_and_trailing_slashes(options);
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

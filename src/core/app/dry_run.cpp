// SPDX-License-Identifier: MIT
#include "core/app/dry_run.hpp"

#include "core/repo_creator.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

#include <fmt/format.h>

namespace core {
namespace {

constexpr std::size_t MAX_NAME_LENGTH = 100;

std::string lower_case(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Text as the dry run shows it: no secret, no terminal controls.
std::string shown(std::string_view text, const SecretHider& secrets) {
    return escape_control_characters(secrets.hide(text));
}

} // namespace

std::optional<std::string> gitea_name_problem(std::string_view name) {
    if (name.empty()) {
        return "the name is empty";
    }
    const bool allowed = std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
    });
    if (!allowed) {
        return "only ASCII letters, digits, '-', '_' and '.' are allowed";
    }
    if (name.size() > MAX_NAME_LENGTH) {
        return fmt::format("the name is longer than {} characters", MAX_NAME_LENGTH);
    }
    if (name == "." || name == ".." || name == "-") {
        return "the name is reserved";
    }
    const std::string lower = lower_case(name);
    for (const std::string_view suffix : {".git", ".wiki", ".rss", ".atom"}) {
        if (lower.ends_with(suffix)) {
            return fmt::format("names ending in {} are not allowed", suffix);
        }
    }
    return std::nullopt;
}

DryRun plan_dry_run(const MirrorList& entries, const std::optional<std::string>& group,
                    bool private_run, const std::function<int()>& draw_interval,
                    const SecretHider& secrets) {
    DryRun run;
    const std::string owner = group ? shown(*group, secrets) : "(the token's user)";
    const auto shown_url = [&](const std::string& url) {
        return shown(hide_url_password(url), secrets);
    };
    // Gitea compares repository names ignoring case: the first entry of each name wins.
    std::map<std::string, const std::string*> first_of_name;
    for (std::size_t i = 0; i < entries.urls.size(); ++i) {
        const std::string& url = entries.urls[i];
        const std::string name = repository_name(url);
        if (!is_valid_utf8(url)) {
            run.warnings += fmt::format("ferolan: warning: {} is not valid UTF-8 and would not "
                                        "be sent\n",
                                        shown_url(url));
            continue;
        }
        run.plan += fmt::format(
            "{} -> {}/{}, {}, every {}h\n", shown_url(url), owner, shown(name, secrets),
            mirror_terms(entries.origins[i], private_run).private_mirror ? "private" : "public",
            draw_interval());
        if (const auto problem = gitea_name_problem(name)) {
            run.warnings += fmt::format("ferolan: warning: Gitea will refuse the name '{}' of {}: "
                                        "{}\n",
                                        shown(name, secrets), shown_url(url), *problem);
            continue;
        }
        const auto [first, inserted] = first_of_name.emplace(lower_case(name), &url);
        if (!inserted) {
            run.warnings +=
                fmt::format("ferolan: warning: {} and {} give the same name '{}': "
                            "only the first can be created\n",
                            shown_url(*first->second), shown_url(url), shown(name, secrets));
        }
    }
    return run;
}

} // namespace core

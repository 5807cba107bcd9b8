// SPDX-License-Identifier: MIT
#include "core/app/netrc_step.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Token = std::optional<std::string>;

// The password comes before the login among the parameters, so machine("codeberg.org",
// std::nullopt, "me") makes an entry that has a login but no password. is_default keeps its
// default value.
core::NetrcEntry machine(std::string name, Token password, Token login = std::nullopt) {
    return {.machine = std::move(name), .login = std::move(login), .password = std::move(password)};
}

core::NetrcEntry default_entry(Token password) {
    return {.is_default = true, .password = std::move(password)};
}

// The token a host is given, or nothing.
Token token_of(const core::SourceTokens& tokens, std::string_view host) {
    // find gives null for a host without a token; turned into an empty Token, it lets a row expect
    // "nothing" and a real token with the same comparison.
    const std::string* token = tokens.hosts.find(host);
    return token != nullptr ? Token(*token) : std::nullopt;
}

// GitHub's token is sought in a fixed order: the typed one, the API host's entry, then the clone
// host's entry. The one found goes to both hosts in place of what their own entries say: with
// "web" for github.com and "api" for api.github.com, both are given "api".
TEST(NetrcStep, github_s_token_is_typed_else_its_hosts_netrc_entry_and_each_host_keeps_its_own) {
    const std::string github_api = "https://api.github.com";
    const std::string enterprise_api = "https://ghe.example/api/v3";
    struct Case {
        const char* name;
        Token typed;
        std::string api;
        // The order of entries matters: the first one naming a host decides, ignoring case, even
        // when it has no password. The first codeberg.org entry has only a login, so "late" is not
        // used and the host gets nothing.
        std::vector<core::NetrcEntry> netrc;
        // GitHub's token, then what each of a few hosts is given.
        Token github;
        std::vector<std::pair<std::string, Token>> hosts;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"no token at all", std::nullopt, github_api, {}, std::nullopt, {{"github.com", std::nullopt}, {"api.github.com", std::nullopt}}},
        {"-T alone goes to both of GitHub's hosts", "typed", github_api, {}, "typed", {{"github.com", "typed"}, {"api.github.com", "typed"}}},
        {"-T wins over the netrc entries for GitHub", "typed", github_api, {machine("github.com", "netrc"), machine("API.GitHub.com", "netrc-api")},
         "typed", {{"github.com", "typed"}, {"api.github.com", "typed"}}},
        {"without -T, the API host's entry first", std::nullopt, github_api, {machine("github.com", "web"), machine("api.github.com", "api")},
         "api", {{"github.com", "api"}, {"api.github.com", "api"}}},
        {"without -T, the clone host's entry", std::nullopt, github_api, {machine("GitHub.com", "web")},
         "web", {{"github.com", "web"}, {"api.github.com", "web"}}},
        {"GitHub Enterprise: its one host", std::nullopt, enterprise_api, {machine("github.com", "public"), machine("ghe.example", "ghe")},
         "ghe", {{"ghe.example", "ghe"}, {"github.com", "public"}}},
        {"other hosts keep their own, the first entry naming one deciding", "typed", github_api,
         {machine("gitlab.com", "lab"), machine("codeberg.org", std::nullopt, "me"), machine("codeberg.org", "late"), machine("GITLAB.com", "second")},
         "typed", {{"gitlab.com", "lab"}, {"codeberg.org", std::nullopt}}},
        {"a GitHub entry without a password gives no token", std::nullopt, github_api, {machine("api.github.com", std::nullopt, "me"), machine("github.com", "web")},
         "web", {{"github.com", "web"}, {"api.github.com", "web"}}},
        // A default entry would send its token to any host, named by the user or not.
        {"a default entry gives no host a token", std::nullopt, github_api, {default_entry("any"), machine("gitlab.com", "lab")},
         std::nullopt, {{"github.com", std::nullopt}, {"gitea.example", std::nullopt}, {"gitlab.com", "lab"}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const core::SourceTokens tokens = core::source_tokens(c.typed, c.api, c.netrc);
        EXPECT_EQ(tokens.github, c.github);
        for (const auto& [host, token] : c.hosts) {
            EXPECT_EQ(token_of(tokens, host), token) << host;
        }
    }
}

TEST(NetrcStep, without_a_netrc_file_github_s_token_is_the_typed_one_and_nothing_is_read) {
    core::Options options;
    options.githubtoken = "typed";
    options.secrets = {"typed"};
    // Works on the options in place: the checks below read the fields it fills, github_api_token
    // and host_tokens.
    core::settle_source_tokens(options);
    EXPECT_EQ(options.github_api_token, Token("typed"));
    // token_of reads hosts alone, so github may stay empty in this SourceTokens built just for the
    // lookup.
    EXPECT_EQ(token_of({.github = std::nullopt, .hosts = options.host_tokens}, "github.com"),
              Token("typed"));
    // The typed token was already among the secrets, and settling must not list it a second time.
    EXPECT_EQ(options.secrets, std::vector<std::string>{"typed"});
}

} // namespace

// SPDX-License-Identifier: MIT
#include "core/app/dry_run.hpp"

#include "core/gitea/repository_name.hpp"
#include "core/util/text.hpp"

#include <map>

#include <fmt/format.h>

namespace core {
namespace {

// Text as the dry run shows it: no secret, no terminal controls.
std::string shown(std::string_view text, const SecretHider& secrets) {
    return escape_control_characters(secrets.hide(text));
}

} // namespace

DryRun describe_plan(const MigrationPlan& plan, const SecretHider& secrets) {
    DryRun run;
    const std::optional<std::string>& owner = plan.terms->owner;
    const std::string shown_owner = owner ? shown(*owner, secrets) : "(the token's user)";
    const auto shown_url = [&](const std::string& url) {
        return shown(hide_url_password(url), secrets);
    };
    // Gitea compares repository names ignoring case: the first entry of each name wins.
    std::map<std::string, const std::string*> first_of_name;
    for (const MigrationRequest& request : plan.requests) {
        const std::string& url = request.clone_url;
        const std::string& name = request.repo_name;
        if (!is_valid_utf8(url)) {
            run.warnings += fmt::format("ferolan: warning: {} is not valid UTF-8 and would not "
                                        "be sent\n",
                                        shown_url(url));
            continue;
        }
        run.plan += fmt::format("{} -> {}/{}, {}, every {}h\n", shown_url(url), shown_owner,
                                shown(name, secrets), request.private_mirror ? "private" : "public",
                                request.mirror_interval_hours);
        if (const auto problem = gitea_name_problem(name)) {
            run.warnings += fmt::format("ferolan: warning: Gitea will refuse the name '{}' of {}: "
                                        "{}\n",
                                        shown(name, secrets), shown_url(url), *problem);
            continue;
        }
        const auto [first, inserted] = first_of_name.emplace(compared_name(name), &url);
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

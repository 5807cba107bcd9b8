// SPDX-License-Identifier: MIT
#include "core/app/dry_run.hpp"

#include "core/gitea/repository_name.hpp"
#include "core/util/text.hpp"

#include <map>

#include <fmt/format.h>

namespace core {
DryRun describe_plan(const MigrationPlan& plan, const SecretHider& secrets) {
    DryRun run;
    const std::optional<std::string>& owner = plan.terms->owner;
    const std::string shown_owner = owner ? secrets.shown(*owner) : "(the token's user)";
    // Gitea compares repository names ignoring case: the first entry of each name wins.
    std::map<std::string, const std::string*> first_of_name;
    for (const MigrationRequest& request : plan.requests) {
        const std::string& url = request.clone_url;
        const std::string& name = request.repo_name;
        if (!is_valid_utf8(url)) {
            run.warnings += fmt::format("ferolan: warning: {} is not valid UTF-8 and would not "
                                        "be sent\n",
                                        secrets.shown_url(url));
            continue;
        }
        run.plan += fmt::format("{} -> {}/{}, {}, every {}h\n", secrets.shown_url(url), shown_owner,
                                secrets.shown(name), request.private_mirror ? "private" : "public",
                                request.mirror_interval_hours);
        if (const auto problem = gitea_name_problem(name)) {
            run.warnings += fmt::format("ferolan: warning: Gitea will refuse the name '{}' of {}: "
                                        "{}\n",
                                        secrets.shown(name), secrets.shown_url(url), *problem);
            continue;
        }
        const auto [first, inserted] = first_of_name.emplace(compared_name(name), &url);
        if (!inserted) {
            run.warnings += fmt::format("ferolan: warning: {} and {} give the same name '{}': "
                                        "only the first can be created\n",
                                        secrets.shown_url(*first->second), secrets.shown_url(url),
                                        secrets.shown(name));
        }
    }
    return run;
}

} // namespace core

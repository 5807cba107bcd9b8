// SPDX-License-Identifier: MIT
#include "core/app/migration_plan.hpp"

#include "core/util/text.hpp"

#include <utility>

namespace core {

std::string_view origin_name(EntryOrigin origin) {
    switch (origin) {
    case EntryOrigin::discovered_public:
        return "found_public";
    case EntryOrigin::discovered_private:
        return "found_private";
    case EntryOrigin::given:
        break;
    }
    return "given";
}

MigrationPlan plan_migrations(MirrorList entries, MigrationTerms terms, bool private_run,
                              const std::function<std::chrono::seconds()>& draw_interval) {
    MigrationPlan plan{.terms = std::make_shared<const MigrationTerms>(std::move(terms)),
                       .requests = {},
                       .origins = std::move(entries.origins)};
    plan.requests.reserve(entries.urls.size());
    for (std::size_t i = 0; i < entries.urls.size(); ++i) {
        std::string& url = entries.urls[i];
        const MirrorTerms mirror = mirror_terms(plan.origins[i], private_run);
        const std::chrono::seconds interval =
            is_valid_utf8(url) ? draw_interval() : std::chrono::seconds(0);
        plan.requests.push_back(plan_migration(std::move(url), plan.terms, mirror.private_mirror,
                                               mirror.send_github_token, interval,
                                               entries.descriptions[i]));
    }
    return plan;
}

} // namespace core

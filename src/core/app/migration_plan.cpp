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
                       .origins = {}};
    plan.requests.reserve(entries.entries.size());
    plan.origins.reserve(entries.entries.size());
    for (MirrorEntry& entry : entries.entries) {
        const MirrorTerms mirror = mirror_terms(entry.origin, private_run);
        const std::chrono::seconds interval =
            is_valid_utf8(entry.url()) ? draw_interval() : std::chrono::seconds(0);
        // The entry's block moves into its request: the list is not held twice.
        plan.requests.push_back(plan_migration(std::move(entry.text), plan.terms,
                                               mirror.private_mirror, mirror.send_github_token,
                                               interval));
        plan.origins.push_back(entry.origin);
    }
    return plan;
}

} // namespace core

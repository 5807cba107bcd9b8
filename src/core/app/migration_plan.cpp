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
    case EntryOrigin::left_out:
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
                       .origins = {},
                       .left_out_reason = std::move(entries.left_out_reason)};
    plan.requests.reserve(entries.entries.size());
    plan.origins.reserve(entries.entries.size());
    for (MirrorEntry& entry : entries.entries) {
        const MirrorTerms mirror = mirror_terms(entry.origin, private_run);
        const std::chrono::seconds interval =
            entry.origin != EntryOrigin::left_out && is_valid_utf8(entry.url())
                ? draw_interval()
                : std::chrono::seconds(0);
        // The entry's block moves into its request: the list is not held twice.
        plan.requests.push_back(plan_migration(std::move(entry.text), plan.terms,
                                               mirror.private_mirror, mirror.send_github_token,
                                               interval));
        plan.origins.push_back(entry.origin);
    }
    return plan;
}

} // namespace core

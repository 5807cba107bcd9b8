// SPDX-License-Identifier: MIT
#include "core/app/dry_run.hpp"

#include "core/app/diagnostics.hpp"
#include "core/gitea/held_name.hpp"
#include "core/gitea/repository_name.hpp"
#include "core/util/go_duration.hpp"
#include "core/util/text.hpp"

#include <chrono>
#include <map>

#include <fmt/format.h>

namespace core {
namespace {

// How often the mirror would be synced: "every 8h", "every 1h30m", or never on a schedule.
std::string shown_interval(std::chrono::seconds interval) {
    if (interval.count() == 0) {
        return "no scheduled sync";
    }
    return "every " + short_duration_text(interval);
}

// What a lookup found, as the dry run's line ends.
std::string finding_text(const HeldLookup& lookup, const std::string& url,
                         const SecretHider& secrets, bool sync, const LeftoverTerms& leftovers) {
    switch (holding_of(lookup, url, leftovers.age)) {
    case NameHolding::nobody:
        return ": would be created";
    case NameHolding::unknown:
        return ": not checked";
    case NameHolding::this_source:
        return sync ? ": already mirrored, would be synced" : ": already mirrored";
    case NameHolding::this_source_migrating:
        return ": being migrated";
    case NameHolding::this_source_leftover:
        return leftovers.keep ? ": holds the empty repository a failed migration left, kept"
                              : ": would replace the empty repository a failed migration left";
    case NameHolding::another_source:
    case NameHolding::not_a_mirror:
        break;
    }
    return fmt::format(": {}", secrets.hide(name_taken_reason(lookup.repository)));
}

// What the entry at `index` would find, the first entry of its name being at `first`.
std::string finding_of(const MigrationPlan& plan, const std::vector<HeldLookup>& lookups,
                       std::size_t index, std::size_t first, const SecretHider& secrets,
                       bool sync) {
    const std::string& url = plan.requests[index].clone_url;
    if (first == index || lookups[first].answer != HeldLookup::Answer::not_held) {
        return finding_text(lookups[index], url, secrets, sync, plan.terms->leftovers);
    }
    // A free name goes to the first entry of the name: the later ones find its mirror there.
    const HeldLookup first_mirror{.answer = HeldLookup::Answer::held,
                                  .repository = {.mirror = true,
                                                 .original_url = plan.requests[first].clone_url,
                                                 .mirror_interval = "planned"}};
    return finding_text(first_mirror, url, secrets, sync, plan.terms->leftovers);
}

// The dry run of `plan`, with what `lookups` found when given (one per request).
DryRun describe(const MigrationPlan& plan, const SecretHider& secrets,
                const std::vector<HeldLookup>* lookups, const Continuation* continuation,
                bool sync) {
    DryRun run;
    const std::optional<std::string>& owner = plan.terms->owner;
    const std::string shown_owner = owner ? secrets.shown(*owner) : "(the token's user)";
    // Gitea compares repository names ignoring case: the first entry of each name wins.
    std::map<std::string, std::size_t> first_of_name;
    for (std::size_t index = 0; index < plan.requests.size(); ++index) {
        const MigrationRequest& request = plan.requests[index];
        const std::string& url = request.clone_url;
        const std::string& name = request.repo_name;
        if (plan.left_out(index)) {
            // Never sent: the discovery's record has said why.
            continue;
        }
        if (!is_valid_utf8(url)) {
            run.warnings += warning_line(
                fmt::format("{} is not valid UTF-8 and would not be sent", secrets.shown_url(url)));
            continue;
        }
        const std::string line = fmt::format(
            "{} -> {}/{}, {}, {}", secrets.shown_url(url), shown_owner, secrets.shown(name),
            request.private_mirror ? "private" : "public", shown_interval(request.mirror_interval));
        if (const Result<void> checked = check_gitea_name(name); !checked) {
            run.plan += line + (lookups != nullptr ? ": would be refused" : "") + '\n';
            run.warnings += warning_line(fmt::format("Gitea will refuse the name '{}' of {}: {}",
                                                     secrets.shown(name), secrets.shown_url(url),
                                                     checked.error().message));
            continue;
        }
        const auto [first, inserted] = first_of_name.emplace(compared_name(name), index);
        const bool carried_over = continuation != nullptr && continuation->entries[index].step ==
                                                                 ContinuedEntry::Step::carry_over;
        if (carried_over) {
            run.plan += line + ": done in an earlier run\n";
        } else if (lookups != nullptr) {
            run.plan +=
                line + finding_of(plan, *lookups, index, first->second, secrets, sync) + '\n';
        } else {
            run.plan += line + '\n';
        }
        if (inserted) {
            continue;
        }
        const std::string& first_url = plan.requests[first->second].clone_url;
        run.warnings += warning_line(fmt::format("{} and {} give the same name '{}': only the "
                                                 "first can be created",
                                                 secrets.shown_url(first_url),
                                                 secrets.shown_url(url), secrets.shown(name)));
    }
    return run;
}

} // namespace

DryRun describe_plan(const MigrationPlan& plan, const SecretHider& secrets) {
    return describe(plan, secrets, nullptr, nullptr, false);
}

DryRun describe_plan(const MigrationPlan& plan, const SecretHider& secrets,
                     const Destination& destination, const Continuation* continuation, bool sync) {
    if (destination) {
        return describe(plan, secrets, &*destination, continuation, sync);
    }
    DryRun run = describe(plan, secrets, nullptr, continuation, false);
    run.warnings += warning_line(fmt::format("the destination was not checked: {}",
                                             secrets.shown(destination.error().message)));
    return run;
}

} // namespace core

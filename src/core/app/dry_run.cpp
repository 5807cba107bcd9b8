// SPDX-License-Identifier: MIT
#include "core/app/dry_run.hpp"

#include "core/app/diagnostics.hpp"
#include "core/gitea/held_name.hpp"
#include "core/gitea/repository_name.hpp"
#include "core/util/go_duration.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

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
std::string finding_text(const DestinationFinding& finding, const SecretHider& secrets, bool sync,
                         const LeftoverTerms& leftovers) {
    switch (finding.holding) {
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
    return fmt::format(": {}", secrets.hide(finding.taken_reason ? *finding.taken_reason : ""));
}

// What the entry at `index` would find, the first entry of its name being at `first`.
std::string finding_of(const MigrationPlan& plan, const std::vector<DestinationFinding>& findings,
                       std::size_t index, std::size_t first, const SecretHider& secrets,
                       bool sync) {
    const LeftoverTerms& leftovers = plan.terms->leftovers;
    if (first == index || !findings[first].not_held) {
        return finding_text(findings[index], secrets, sync, leftovers);
    }
    // A free name goes to the first entry of the name: the later ones find its mirror there.
    const HeldLookup first_mirror{
        .answer = HeldLookup::Answer::held,
        .repository = {.mirror = true,
                       .original_url = std::string(plan.requests[first].clone_url()),
                       .mirror_interval = "planned"}};
    return finding_text(
        destination_finding(first_mirror, plan.requests[index].clone_url(), leftovers.age), secrets,
        sync, leftovers);
}

// The first entry of each name as Gitea compares names: an open-addressing table of the plan's
// indices, a few bytes per entry where a map of the compared names takes about a hundred.
class FirstOfName {
public:
    explicit FirstOfName(const MigrationPlan& plan)
        : plan_(plan),
          table_(std::bit_ceil(std::max<std::size_t>(plan.requests.size() * 2, 2)), EMPTY) {}

    // The first entry named as the one at `index` under the same owner, and whether that is
    // `index` itself.
    std::pair<std::size_t, bool> emplace(std::size_t index) {
        const std::string name = owned_name(index);
        const std::size_t mask = table_.size() - 1;
        for (std::size_t slot = std::hash<std::string>()(name) & mask;; slot = (slot + 1) & mask) {
            if (table_[slot] == EMPTY) {
                table_[slot] = static_cast<std::uint32_t>(index);
                return {index, true};
            }
            if (owned_name(table_[slot]) == name) {
                return {table_[slot], false};
            }
        }
    }

private:
    // The name of the request at `index` as Gitea compares it, after its owner's when the run
    // has several.
    [[nodiscard]] std::string owned_name(std::size_t index) const {
        const MigrationRequest& request = plan_.requests[index];
        if (plan_.owner_terms.size() < 2) {
            return compared_name(request.repo_name());
        }
        return compared_name(
            fmt::format("{}/{}", request.name_holder().value_or(""), request.repo_name()));
    }

    static constexpr std::uint32_t EMPTY = std::numeric_limits<std::uint32_t>::max();
    const MigrationPlan& plan_;
    std::vector<std::uint32_t> table_;
};

// The dry run of `plan`, with what `findings` found when given (one per request), each line of
// the plan handed to `show`; returns the warnings.
std::string describe(const MigrationPlan& plan, const SecretHider& secrets,
                     const std::vector<DestinationFinding>* findings,
                     const Continuation* continuation, bool sync,
                     const std::function<void(std::string_view)>& show) {
    std::string warnings;
    const auto shown_owner = [&secrets](const std::optional<std::string>& owner) {
        return owner ? secrets.shown(*owner) : std::string("(the token's user)");
    };
    // Made once for the run's own terms, which most requests hold.
    const std::string run_owner = shown_owner(plan.terms->owner);
    const auto shown_owner_of = [&](const MigrationRequest& request) {
        return request.terms == plan.terms ? run_owner : shown_owner(request.owner());
    };
    // Gitea compares repository names ignoring case: the first entry of each name wins.
    FirstOfName first_of_name(plan);
    for (std::size_t index = 0; index < plan.requests.size(); ++index) {
        const MigrationRequest& request = plan.requests[index];
        const std::string_view url = request.clone_url();
        const std::string_view name = request.repo_name();
        if (plan.left_out(index)) {
            // Never sent: the discovery's record has said why.
            continue;
        }
        if (!is_valid_utf8(url)) {
            warnings += warning_line(
                fmt::format("{} is not valid UTF-8 and would not be sent", secrets.shown_url(url)));
            continue;
        }
        const std::string line =
            fmt::format("{} -> {}/{}, {}, {}", secrets.shown_url(url), shown_owner_of(request),
                        secrets.shown(name), request.private_mirror ? "private" : "public",
                        shown_interval(request.mirror_interval));
        if (const Result<void> checked = check_gitea_name(name); !checked) {
            show(line + (findings != nullptr ? ": would be refused" : "") + '\n');
            warnings += warning_line(fmt::format("Gitea will refuse the name '{}' of {}: {}",
                                                 secrets.shown(name), secrets.shown_url(url),
                                                 checked.error().message));
            continue;
        }
        const auto [first, inserted] = first_of_name.emplace(index);
        const bool carried_over = continuation != nullptr && continuation->entries[index].step ==
                                                                 ContinuedEntry::Step::carry_over;
        if (carried_over) {
            show(line + ": done in an earlier run\n");
        } else if (findings != nullptr) {
            show(line + finding_of(plan, *findings, index, first, secrets, sync) + '\n');
        } else {
            show(line + '\n');
        }
        if (inserted) {
            continue;
        }
        const std::string_view first_url = plan.requests[first].clone_url();
        warnings += warning_line(fmt::format("{} and {} give the same name '{}': only the "
                                             "first can be created",
                                             secrets.shown_url(first_url), secrets.shown_url(url),
                                             secrets.shown(name)));
    }
    return warnings;
}

// The dry run with its plan kept whole.
DryRun described(const MigrationPlan& plan, const SecretHider& secrets,
                 const std::vector<DestinationFinding>* findings, const Continuation* continuation,
                 bool sync) {
    DryRun run;
    run.warnings = describe(plan, secrets, findings, continuation, sync,
                            [&run](std::string_view line) { run.plan += line; });
    return run;
}

} // namespace

DryRun describe_plan(const MigrationPlan& plan, const SecretHider& secrets) {
    return described(plan, secrets, nullptr, nullptr, false);
}

DryRun describe_plan(const MigrationPlan& plan, const SecretHider& secrets,
                     const Destination& destination, const Continuation* continuation, bool sync) {
    if (!destination) {
        DryRun run;
        run.warnings = show_plan(plan, secrets, destination.error(), continuation, sync,
                                 [&run](std::string_view line) { run.plan += line; });
        return run;
    }
    std::vector<DestinationFinding> findings;
    findings.reserve(destination->size());
    for (std::size_t index = 0; index < destination->size(); ++index) {
        findings.push_back(destination_finding(
            (*destination)[index], plan.requests[index].clone_url(), plan.terms->leftovers.age));
    }
    return described(plan, secrets, &findings, continuation, sync);
}

std::string show_plan(const MigrationPlan& plan, const SecretHider& secrets,
                      const NameFindings& findings, const Continuation* continuation, bool sync,
                      const std::function<void(std::string_view)>& show) {
    if (findings) {
        return describe(plan, secrets, &*findings, continuation, sync, show);
    }
    return describe(plan, secrets, nullptr, continuation, false, show) +
           warning_line(fmt::format("the destination was not checked: {}",
                                    secrets.shown(findings.error().message)));
}

} // namespace core

// SPDX-License-Identifier: MIT
#include "core/app/owner_step.hpp"

#include "core/cli/group_template.hpp"
#include "core/gitea/owner_name.hpp"
#include "core/util/fatal_error.hpp"
#include "core/util/text.hpp"
#include "core/utils.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/logger.h>

namespace core {
namespace {

// Whether `owners` holds `owner`, as Gitea compares names.
bool holds(const std::vector<std::string>& owners, std::string_view owner) {
    return std::any_of(owners.begin(), owners.end(),
                       [&](const std::string& known) { return equal_ignoring_case(known, owner); });
}

// Whether the dry run and the check speak of owners at all.
bool shows_owners(const Options& options) {
    return options.create_owners || holds_owner_placeholder(options.group.value_or(""));
}

} // namespace

// The result is either empty or runs parallel to `list.accounts`: element i is the owner of
// account i, the index that `run_owners` reads from `entry.account`. Two accounts that fill to the
// same owner therefore both keep their element; repeats are dropped only in `run_owners`.
AccountOwners account_owners(const Options& options, const MirrorList& list) {
    if (!options.group || !holds_owner_placeholder(*options.group)) {
        return {};
    }
    AccountOwners owners;
    owners.reserve(list.accounts.size());
    for (const std::string& account : list.accounts) {
        std::string owner = fill_group(*options.group, account);
        // Each account's owner is checked whether or not any of its entries will be sent, and the
        // first refused name ends the run. `check_and_plan` calls this ahead of the destination
        // check, which is why the message can say that nothing was sent.
        if (const Result<void> checked = check_owner_name(owner); !checked) {
            throw FatalError(fmt::format("-g makes the owner '{}' of the account '{}', a name "
                                         "Gitea refuses: {}; nothing was sent",
                                         escape_control_characters(owner),
                                         escape_control_characters(account),
                                         checked.error().message));
        }
        owners.push_back(std::move(owner));
    }
    return owners;
}

std::vector<std::string> run_owners(const Options& options, const MirrorList& list,
                                    const AccountOwners& owners) {
    // Without the placeholder `owners` is not consulted: -g itself is the single owner, even when
    // no entry is left to send.
    if (!options.group || !holds_owner_placeholder(*options.group)) {
        return options.group ? std::vector<std::string>{*options.group}
                             : std::vector<std::string>{};
    }
    std::vector<std::string> found;
    for (const MirrorEntry& entry : list.entries) {
        // The bounds test must come first, as it guards both uses of `owners[entry.account]`; an
        // entry whose index lies outside belongs to no account and adds no owner. The order is
        // that of the entries, not of the accounts: with owners {A, B} and entries of accounts 1,
        // 0, 1, the result is {B, A}.
        if (entry.account < owners.size() && entry.origin != EntryOrigin::left_out &&
            !holds(found, owners[entry.account])) {
            found.push_back(owners[entry.account]);
        }
    }
    return found;
}

OrganisationVisibility owner_visibility(const MigrationPlan& plan, std::string_view owner) {
    for (std::size_t index = 0; index < plan.requests.size(); ++index) {
        const MigrationRequest& request = plan.requests[index];
        // `left_out` takes the position in `plan.requests`, hence the loop by index. A private
        // request that is left out does not count, so an owner whose only other requests are
        // public stays public; one private request that is sent settles the answer.
        if (!plan.left_out(index) && request.private_mirror && request.owner() &&
            equal_ignoring_case(*request.owner(), owner)) {
            return OrganisationVisibility::private_visibility;
        }
    }
    // Also reached when no request goes to `owner`.
    return OrganisationVisibility::public_visibility;
}

std::string describe_owners(const Options& options, const DestinationFindings& destination,
                            const MigrationPlan& plan, const SecretHider& secrets,
                            OwnerTense tense) {
    if (!shows_owners(options)) {
        return {};
    }
    std::string lines;
    for (const std::string& owner : destination.owners) {
        std::string state;
        // Looked up before the verdict, so an owner known to be missing is reported as such
        // whatever else the check ran into.
        if (holds(destination.missing_owners, owner)) {
            state =
                options.create_owners
                    ? fmt::format("{}, {}",
                                  tense == OwnerTense::would ? "would be created" : "to be created",
                                  visibility_name(owner_visibility(plan, owner)))
                    : "missing";
        } else {
            // A missing owner ends the check only once every owner was asked.
            const DestinationCheck::Verdict verdict = destination.verdict;
            state = verdict == DestinationCheck::Verdict::ready ||
                            verdict == DestinationCheck::Verdict::owner_missing
                        ? "exists"
                        : "not checked";
        }
        // The line feed ends every line, the last included: `execute` splits the text there into
        // one log record per owner.
        lines += fmt::format("Owner {}: {}\n", secrets.shown(owner), state);
    }
    return lines;
}

void create_missing_owners(const RepositoryCreator& creator, const Options& options,
                           const MigrationPlan& plan, const std::vector<std::string>& missing,
                           const SecretHider& secrets) {
    if (!options.create_owners) {
        return;
    }
    for (const std::string& owner : missing) {
        // Worked out from the same plan as in `describe_owners`, so the organisation gets the
        // visibility announced for it.
        const OrganisationVisibility visibility = owner_visibility(plan, owner);
        const Result<void> created =
            judge_organisation_creation(creator.post("orgs", organisation_body(owner, visibility)));
        if (!created) {
            // Organisations created earlier in the loop stay on Gitea; nothing here removes them.
            // Hiding runs over the finished message, so it covers Gitea's answer as well as the
            // name.
            throw FatalError(secrets.hide(fmt::format(
                "Gitea at {} did not create the organisation {} ({}); no migration was sent",
                secrets.shown_url(options.giturl), escape_control_characters(owner),
                created.error().message)));
        }
        if (!options.quiet) {
            logger().info(secrets.hide(fmt::format("Created the organisation {} on Gitea ({})",
                                                   escape_control_characters(owner),
                                                   visibility_name(visibility))));
        }
    }
}

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// The owners of a run: one per account where -g holds {owner}, each checked as Gitea checks an
// owner's name, listed for the check before sending and the dry run, and those Gitea lacks
// created as organisations by --create-owners before anything is sent.

#include "core/app/destination_step.hpp"
#include "core/app/migration_plan.hpp"
#include "core/argument_parser.hpp"
#include "core/gitea/organisation_creation.hpp"
#include "core/input/mirror_list.hpp"
#include "core/repo_creator.hpp"
#include "core/report/secret_hider.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace core {

// The owner of each account of `list` (MirrorList::accounts, in its order) when -g holds
// {owner}: -g filled with the account (fill_group); nothing otherwise. Throws FatalError
// (status 1), naming the account, the owner and why, when Gitea would refuse an owner's name.
[[nodiscard]] AccountOwners account_owners(const Options& options, const MirrorList& list);

// The owners the run's mirrors go to, each once as Gitea compares names, in list order: -g's
// when it holds no {owner} (none without -g); otherwise the owner of each account with an entry
// that is sent, the token's user (whose entries come from -u and -f) aside.
[[nodiscard]] std::vector<std::string> run_owners(const Options& options, const MirrorList& list,
                                                  const AccountOwners& owners);

// How an organisation made for `owner` shows itself: public when every request of `plan` that
// goes to it (names compared as Gitea does) and is sent is public; private otherwise.
[[nodiscard]] OrganisationVisibility owner_visibility(const MigrationPlan& plan,
                                                      std::string_view owner);

// Whether the owners' lines speak of a dry run ("would be created") or of a run about to send
// ("to be created").
enum class OwnerTense { would, will };

// What the check before sending found of the owners, one line each ("Owner NAME: exists",
// "…: would be created, public", "…: to be created, private", "…: missing", "…: not
// checked"), secrets hidden; nothing for a run whose -g holds no {owner} and that creates no
// owner.
[[nodiscard]] std::string describe_owners(const Options& options,
                                          const DestinationFindings& destination,
                                          const MigrationPlan& plan, const SecretHider& secrets,
                                          OwnerTense tense = OwnerTense::would);

// --create-owners: creates each of `missing` in turn as an organisation of the visibility its
// repositories call for, one INFO record each (not with --quiet). Throws FatalError (status 1)
// at the first that Gitea refuses or that gets no reply, naming it and Gitea's answer: nothing
// has been sent then, and no owner after it is created.
void create_missing_owners(const RepositoryCreator& creator, const Options& options,
                           const MigrationPlan& plan, const std::vector<std::string>& missing,
                           const SecretHider& secrets);

} // namespace core

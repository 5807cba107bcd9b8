// SPDX-License-Identifier: MIT
#include "core/app/migration_plan.hpp"

#include "core/gitea/repository_name.hpp"
#include "core/net/url_origin.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <utility>

namespace core {
namespace {

// The shared terms of each owner's terms with each source token the plan sends: an owner's own
// terms, and a copy for each other token, made once however many requests send it, so no
// request grows.
class TermsByToken {
public:
    [[nodiscard]] std::shared_ptr<const MigrationTerms>
    for_token(const std::shared_ptr<const MigrationTerms>& owner_terms, const std::string& token) {
        if (owner_terms->source_token == token) {
            return owner_terms;
        }
        // A run reads from a few hosts into a few owners: a search in order is all it needs.
        for (const Copy& copy : copies_) {
            if (copy.of == owner_terms && copy.terms->source_token == token) {
                return copy.terms;
            }
        }
        MigrationTerms copy = *owner_terms;
        copy.source_token = token;
        return copies_
            .emplace_back(
                Copy{owner_terms, std::make_shared<const MigrationTerms>(std::move(copy))})
            .terms;
    }

private:
    struct Copy {
        std::shared_ptr<const MigrationTerms> of;
        std::shared_ptr<const MigrationTerms> terms;
    };
    std::vector<Copy> copies_;
};

} // namespace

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

namespace {

// The terms of each owner of a plan, made once each as its first request needs them.
class OwnerTerms {
public:
    OwnerTerms(MigrationPlan& plan, const AccountOwners& account_owners)
        : plan_(plan), account_owners_(account_owners), of_account_(account_owners.size()) {
        // A run of one owner has its terms whatever its entries.
        if (account_owners.empty()) {
            held(plan.terms);
        }
    }

    // The terms of the entry found under `account` (NO_ACCOUNT: none).
    const std::shared_ptr<const MigrationTerms>& of(std::uint32_t account) {
        if (account >= account_owners_.size()) {
            return held(plan_.terms);
        }
        std::shared_ptr<const MigrationTerms>& terms = of_account_[account];
        if (!terms) {
            const std::string& owner = account_owners_[account];
            const auto same = std::find_if(
                plan_.owner_terms.begin(), plan_.owner_terms.end(), [&](const auto& known) {
                    return known->owner && compared_name(*known->owner) == compared_name(owner);
                });
            if (same != plan_.owner_terms.end()) {
                terms = *same;
            } else {
                MigrationTerms made = *plan_.terms;
                made.owner = owner;
                terms = std::make_shared<const MigrationTerms>(std::move(made));
                plan_.owner_terms.push_back(terms);
            }
        }
        return terms;
    }

private:
    // `terms`, listed among the plan's owners once its first request holds it.
    const std::shared_ptr<const MigrationTerms>&
    held(const std::shared_ptr<const MigrationTerms>& terms) {
        if (!base_listed_) {
            plan_.owner_terms.push_back(terms);
            base_listed_ = true;
        }
        return terms;
    }

    MigrationPlan& plan_;
    const AccountOwners& account_owners_;
    std::vector<std::shared_ptr<const MigrationTerms>> of_account_;
    bool base_listed_ = false;
};

} // namespace

bool MigrationPlan::name_holders_known() const {
    return std::all_of(owner_terms.begin(), owner_terms.end(),
                       [](const auto& owner) { return owner->name_holder().has_value(); });
}

std::vector<std::string_view> MigrationPlan::name_holders() const {
    std::vector<std::string_view> holders;
    for (const auto& owner : owner_terms) {
        const std::optional<std::string_view> holder = owner->name_holder();
        // An account's owner may be the token's user, whose terms are apart.
        if (holder && std::none_of(holders.begin(), holders.end(), [&](std::string_view known) {
                return equal_ignoring_case(known, *holder);
            })) {
            holders.push_back(*holder);
        }
    }
    return holders;
}

MigrationPlan plan_migrations(MirrorList entries, MigrationTerms terms, bool private_run,
                              const std::function<std::chrono::seconds()>& draw_interval,
                              const AccountOwners& account_owners,
                              const HostTokens& source_tokens) {
    if (!account_owners.empty()) {
        // Entries of no account go to the token's user.
        terms.owner.reset();
    }
    MigrationPlan plan{.terms = std::make_shared<const MigrationTerms>(std::move(terms)),
                       .requests = {},
                       .origins = {},
                       .left_out_reason = std::move(entries.left_out_reason)};
    plan.requests.reserve(entries.entries.size());
    plan.origins.reserve(entries.entries.size());
    OwnerTerms owners(plan, account_owners);
    TermsByToken terms_by_token;
    for (MirrorEntry& entry : entries.entries) {
        MirrorTerms mirror = mirror_terms(entry.origin, private_run);
        std::shared_ptr<const MigrationTerms> shared = owners.of(entry.account);
        // Found private: only its own host's token may go with it, whoever listed it.
        if (entry.origin == EntryOrigin::discovered_private) {
            const std::string* token = source_tokens.find(url_host(entry.url()));
            mirror.send_source_token = mirror.send_source_token && token != nullptr;
            if (token != nullptr) {
                shared = terms_by_token.for_token(shared, *token);
            }
        }
        const std::chrono::seconds interval =
            entry.origin != EntryOrigin::left_out && is_valid_utf8(entry.url())
                ? draw_interval()
                : std::chrono::seconds(0);
        // The entry's block moves into its request: the list is not held twice.
        plan.requests.push_back(plan_migration(std::move(entry.text), std::move(shared),
                                               mirror.private_mirror, mirror.send_source_token,
                                               interval));
        plan.origins.push_back(entry.origin);
    }
    return plan;
}

} // namespace core

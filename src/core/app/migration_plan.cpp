// SPDX-License-Identifier: MIT
#include "core/app/migration_plan.hpp"

#include "core/net/url_origin.hpp"
#include "core/util/text.hpp"

#include <utility>

namespace core {
namespace {

// The shared terms of each source token the plan sends: those given for the run, and a copy for
// each other token, made once however many requests send it, so no request grows.
class TermsByToken {
public:
    explicit TermsByToken(std::shared_ptr<const MigrationTerms> given) : given_(std::move(given)) {}

    [[nodiscard]] std::shared_ptr<const MigrationTerms> given() const { return given_; }

    [[nodiscard]] std::shared_ptr<const MigrationTerms> for_token(const std::string& token) {
        if (given_->source_token == token) {
            return given_;
        }
        // A run reads from a few hosts: a search in order is all it needs.
        for (const auto& terms : others_) {
            if (terms->source_token == token) {
                return terms;
            }
        }
        MigrationTerms copy = *given_;
        copy.source_token = token;
        return others_.emplace_back(std::make_shared<const MigrationTerms>(std::move(copy)));
    }

private:
    std::shared_ptr<const MigrationTerms> given_;
    std::vector<std::shared_ptr<const MigrationTerms>> others_;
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

MigrationPlan plan_migrations(MirrorList entries, MigrationTerms terms, bool private_run,
                              const std::function<std::chrono::seconds()>& draw_interval,
                              const HostTokens& source_tokens) {
    MigrationPlan plan{.terms = std::make_shared<const MigrationTerms>(std::move(terms)),
                       .requests = {},
                       .origins = {},
                       .left_out_reason = std::move(entries.left_out_reason)};
    plan.requests.reserve(entries.entries.size());
    plan.origins.reserve(entries.entries.size());
    TermsByToken terms_by_token(plan.terms);
    for (MirrorEntry& entry : entries.entries) {
        MirrorTerms mirror = mirror_terms(entry.origin, private_run);
        std::shared_ptr<const MigrationTerms> shared = terms_by_token.given();
        // Found private: only its own host's token may go with it, whoever listed it.
        if (entry.origin == EntryOrigin::discovered_private) {
            const std::string* token = source_tokens.find(url_host(entry.url()));
            mirror.send_source_token = mirror.send_source_token && token != nullptr;
            if (token != nullptr) {
                shared = terms_by_token.for_token(*token);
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

// SPDX-License-Identifier: MIT
#include "core/app/discovery_step.hpp"

#include "core/app/diagnostics.hpp"
#include "core/app/discovery_sources.hpp"
#include "core/forges/forge_client.hpp"
#include "core/forges/forge_walk.hpp"
#include "core/github/listing_walk.hpp"
#include "core/report/secret_hider.hpp"
#include "core/util/fatal_error.hpp"
#include "core/util/text.hpp"
#include "core/utils.hpp"

#include <algorithm>
#include <deque>
#include <iostream>
#include <map>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/logger.h>

namespace core {
namespace {

// The discovery's line on a terminal's standard error, rewritten after every page.
class ProgressLine {
public:
    explicit ProgressLine(bool quiet) : shown_(!quiet && isatty(STDERR_FILENO) == 1) {}
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine() { end(); }

    // `forge`: "GitHub", "GitLab (gitlab.example)".
    void update(std::string_view forge, std::size_t pages, std::size_t found) {
        if (shown_) {
            std::cerr << fmt::format("\rDiscovering repositories on {}: {} {}, {} found", forge,
                                     pages, pages == 1 ? "page" : "pages", found)
                      << std::flush;
            open_ = true;
        }
    }

    // Ends the line, so that what comes next starts on a line of its own.
    void end() {
        if (open_) {
            std::cerr << '\n' << std::flush;
            open_ = false;
        }
    }

private:
    bool shown_;
    bool open_ = false;
};

// Whether the run asked to keep only some of the repositories it finds.
bool filtered(const RepositoryFilter& filter) {
    return filter.skip_forks || filter.skip_archived || !filter.include.empty() ||
           !filter.exclude.empty();
}

// What the listings of one forge (GitHub at --api, or one server) gave, for its records.
struct ForgeTally {
    // "GitHub", "GitLab (gitlab.example)"
    std::string label;
    std::vector<SourceCount> sources{};
    // Pages and repositories found so far, for the progress line.
    std::size_t pages = 0;
    std::size_t found = 0;
    // Why its private repositories cloned from another host are left out.
    std::string left_out_reason{};
};

// Each source's repositories, in the order of the sources, then the run's records.
class Gathering {
public:
    Gathering(const HttpTransport& transport, const Options& options, const SecretHider& hidden,
              std::vector<DiscoverySource> sources)
        : transport_(transport), options_(options), hidden_(hidden), sources_(std::move(sources)),
          listed_(sources_.size()), progress_(options.quiet) {}

    void run(MirrorList& list) {
        list_on_github();
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            if (sources_[i].kind == ForgeKind::github_enterprise) {
                list_on_github_enterprise(i);
            } else if (sources_[i].kind != ForgeKind::github) {
                list_on_forge(i);
            }
        }
        progress_.end();
        for (const ForgeTally& tally : tallies_) {
            log_tally(tally);
        }
        add_to(list);
    }

private:
    // Where the rate limits of `label` are waited out.
    RateLimitWait waiting_for(std::string notice) {
        return [this, notice = std::move(notice)](std::chrono::system_clock::time_point end,
                                                  const std::string& shown_end) {
            progress_.end();
            if (!options_.quiet) {
                StandardError().notice(
                    fmt::format("{}; waiting until {} to go on", notice, shown_end));
            }
            std::this_thread::sleep_until(end);
        };
    }

    ForgeTally& tally(const std::string& label) {
        const auto found = std::ranges::find(tallies_, label, &ForgeTally::label);
        return found != tallies_.end() ? *found : tallies_.emplace_back(ForgeTally{label});
    }

    DiscoveryProgress progress_of(ForgeTally& forge) {
        return [this, &forge, pages = forge.pages, found = forge.found](std::size_t listed_pages,
                                                                        std::size_t listed) {
            forge.pages = pages + listed_pages;
            forge.found = found + listed;
            progress_.update(forge.label, forge.pages, forge.found);
        };
    }

    // Hands the repositories of `discovery`, listed for the sources at `indices` in order, to
    // those sources.
    void share_out(Discovery& discovery, const std::vector<std::size_t>& indices) {
        auto kept = discovery.repositories.begin();
        auto left_out = discovery.left_out.begin();
        for (std::size_t k = 0; k < indices.size(); ++k) {
            const SourceCount& count = discovery.sources[k];
            ListedAccount& listed = listed_[indices[k]];
            listed.count = count;
            listed.repositories.assign(
                std::make_move_iterator(kept),
                std::make_move_iterator(kept + static_cast<std::ptrdiff_t>(count.kept)));
            listed.left_out.assign(
                std::make_move_iterator(left_out),
                std::make_move_iterator(left_out + static_cast<std::ptrdiff_t>(count.left_out)));
            kept += static_cast<std::ptrdiff_t>(count.kept);
            left_out += static_cast<std::ptrdiff_t>(count.left_out);
        }
    }

    // Every GitHub account at --api's address in one walk, as a run of GitHub alone reads them.
    void list_on_github() {
        DiscoveryOptions github{.accounts = {},
                                .starred = {},
                                .filter = options_.discovery.filter,
                                .api = options_.discovery.api};
        std::vector<std::size_t> indices;
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            if (sources_[i].kind == ForgeKind::github) {
                (sources_[i].role == AccountRole::owner ? github.accounts : github.starred)
                    .push_back(sources_[i].path);
                indices.push_back(i);
            }
        }
        if (!github.wanted()) {
            return;
        }
        ForgeTally& forge = tally("GitHub");
        const GitHubClient client(transport_, github.api, options_.github_api_token,
                                  waiting_for("GitHub's rate limit is reached"));
        Discovery discovery = discover_on(github, client, forge);
        share_out(discovery, indices);
        forge.left_out_reason = fmt::format("it is private on GitHub, and its clone address is not "
                                            "on {}, the only host the GitHub token goes to",
                                            client.clone_host());
    }

    Discovery discover_on(const DiscoveryOptions& options, const GitHubClient& client,
                          ForgeTally& forge) {
        auto discovered = discover_repositories(options, client, progress_of(forge));
        progress_.end();
        Discovery discovery = value_or_fatal(std::move(discovered), "; nothing was sent to Gitea");
        forge.sources.insert(forge.sources.end(), discovery.sources.begin(),
                             discovery.sources.end());
        return discovery;
    }

    [[nodiscard]] std::optional<std::string> token_of(const DiscoverySource& source) const {
        const std::string* token = options_.host_tokens.find(source.host);
        return token != nullptr ? std::optional<std::string>(*token) : std::nullopt;
    }

    // One account on a GitHub Enterprise server, through its own API and its host's token.
    void list_on_github_enterprise(std::size_t index) {
        const DiscoverySource& source = sources_[index];
        DiscoveryOptions one{.accounts = {},
                             .starred = {},
                             .filter = options_.discovery.filter,
                             .api = source.origin + "/api/v3"};
        (source.role == AccountRole::owner ? one.accounts : one.starred).push_back(source.path);
        const std::string label = fmt::format("GitHub Enterprise ({})", source.host);
        ForgeTally& forge = tally(label);
        const GitHubClient client(
            transport_, one.api, token_of(source),
            waiting_for(fmt::format("The rate limit of {} is reached", label)));
        Discovery discovery = discover_on(one, client, forge);
        share_out(discovery, {index});
        forge.left_out_reason = fmt::format("it is private on {}, and its clone address is not on "
                                            "{}, the only host its token goes to",
                                            label, client.clone_host());
    }

    const ForgeClient& client_for(const DiscoverySource& source) {
        auto found = clients_.find(source.origin);
        if (found == clients_.end()) {
            const std::string label = fmt::format("{} ({})", forge_name(source.kind), source.host);
            found =
                clients_
                    .try_emplace(source.origin, transport_, source.kind, source.origin, source.host,
                                 token_of(source),
                                 waiting_for(fmt::format("The rate limit of {} is reached", label)))
                    .first;
        }
        return found->second;
    }

    // One account on a GitLab, Gitea or Forgejo server.
    void list_on_forge(std::size_t index) {
        const DiscoverySource& source = sources_[index];
        const ForgeClient& client = client_for(source);
        ForgeTally& forge = tally(client.label());
        auto listed = list_forge_account(client, {.role = source.role, .path = source.path},
                                         options_.discovery.filter, progress_of(forge));
        progress_.end();
        listed_[index] = value_or_fatal(std::move(listed), "; nothing was sent to Gitea");
        forge.sources.push_back(listed_[index].count);
        forge.left_out_reason = fmt::format("it is private on {}, and its clone address is not on "
                                            "{}, the only host its token goes to",
                                            client.label(), client.host());
    }

    // What was listed is progress, which a quiet run leaves out.
    void log_tally(const ForgeTally& forge) const {
        std::size_t found = 0;
        std::size_t kept = 0;
        for (const SourceCount& source : forge.sources) {
            if (!options_.quiet) {
                logger().info(fmt::format("Listed {} on {}: {} found, {} kept", source.description,
                                          forge.label, source.found, source.kept));
            }
            found += source.found;
            kept += source.kept;
        }
        if (!options_.quiet) {
            logger().info(filtered(options_.discovery.filter)
                              ? fmt::format("Found {} repositories on {}, {} kept by the filters",
                                            found, forge.label, kept)
                              : fmt::format("Found {} repositories on {}", found, forge.label));
        }
    }

    // The reason of the left-out entries of the list: each forge's that left one out.
    [[nodiscard]] std::string left_out_reason() const {
        std::string reason;
        for (const ForgeTally& forge : tallies_) {
            const bool left_some = std::ranges::any_of(
                forge.sources, [](const SourceCount& count) { return count.left_out > 0; });
            if (left_some) {
                reason += reason.empty() ? forge.left_out_reason : "; or " + forge.left_out_reason;
            }
        }
        return reason;
    }

    [[nodiscard]] const ForgeTally& tally_of(const DiscoverySource& source) const {
        std::string label = "GitHub";
        if (source.kind == ForgeKind::github_enterprise) {
            label = fmt::format("GitHub Enterprise ({})", source.host);
        } else if (source.kind != ForgeKind::github) {
            label = fmt::format("{} ({})", forge_name(source.kind), source.host);
        }
        return *std::ranges::find(tallies_, label, &ForgeTally::label);
    }

    void add_to(MirrorList& list) {
        // Such a mirror would fail to clone without the host's token, and with it the token
        // would go to a host the user never named: neither is what was asked. Each is an entry
        // all the same, so that the summary, the report and --check tell of it.
        std::size_t sent = 0;
        std::size_t left_out = 0;
        for (std::size_t i = 0; i < listed_.size(); ++i) {
            const std::string& reason = tally_of(sources_[i]).left_out_reason;
            for (const DiscoveredRepository& repository : listed_[i].left_out) {
                logger().error(fmt::format("Left out {}: {}",
                                           hidden_.shown_url(repository.clone_url), reason));
            }
            sent += listed_[i].repositories.size();
            left_out += listed_[i].left_out.size();
        }
        if (left_out > 0) {
            list.left_out_reason = left_out_reason();
        }
        list.entries.reserve(list.entries.size() + sent + left_out);
        for (ListedAccount& listed : listed_) {
            for (DiscoveredRepository& repository : listed.repositories) {
                list.add_found(repository.clone_url,
                               repository.is_private ? EntryOrigin::discovered_private
                                                     : EntryOrigin::discovered_public,
                               repository.description, repository.account);
            }
        }
        // After those sent, in the order found.
        for (ListedAccount& listed : listed_) {
            for (DiscoveredRepository& repository : listed.left_out) {
                list.add_found(repository.clone_url, EntryOrigin::left_out, {}, repository.account);
            }
        }
    }

    const HttpTransport& transport_;
    const Options& options_;
    const SecretHider& hidden_;
    std::vector<DiscoverySource> sources_;
    std::vector<ListedAccount> listed_;
    ProgressLine progress_;
    // In the order the run first lists each; a deque, as a listing's progress holds its own.
    std::deque<ForgeTally> tallies_;
    std::map<std::string, ForgeClient> clients_;
};

} // namespace

void add_discovered_repositories(const HttpTransport& transport, const Options& options,
                                 MirrorList& list) {
    // A server's listing or error text may quote a token it was sent, or a clone address may
    // hold one: what discovery writes hides the run's secrets, as the migration's records do.
    const SecretHider hidden(options.secrets);
    try {
        Gathering(transport, options, hidden, discovery_sources(transport, options)).run(list);
    } catch (const FatalError& fault) {
        throw FatalError(hidden.hide(fault.what()), fault.status());
    }
}

} // namespace core

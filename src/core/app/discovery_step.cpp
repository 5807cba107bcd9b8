// SPDX-License-Identifier: MIT
#include "core/app/discovery_step.hpp"

#include "core/app/diagnostics.hpp"
#include "core/github/listing_walk.hpp"
#include "core/util/fatal_error.hpp"
#include "core/util/text.hpp"
#include "core/utils.hpp"

#include <iostream>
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

    void update(std::size_t pages, std::size_t found) {
        if (shown_) {
            std::cerr << fmt::format("\rDiscovering repositories on GitHub: {} {}, {} found", pages,
                                     pages == 1 ? "page" : "pages", found)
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

} // namespace

void add_discovered_repositories(const HttpTransport& transport, const Options& options,
                                 MirrorList& list) {
    ProgressLine progress(options.quiet);
    const GitHubClient client(
        transport, options.discovery.api, options.githubtoken,
        [&](std::chrono::system_clock::time_point end, const std::string& shown_end) {
            progress.end();
            if (!options.quiet) {
                StandardError().notice(fmt::format(
                    "GitHub's rate limit is reached; waiting until {} to go on", shown_end));
            }
            std::this_thread::sleep_until(end);
        });
    auto discovered =
        discover_repositories(options.discovery, client, [&](std::size_t pages, std::size_t found) {
            progress.update(pages, found);
        });
    progress.end();
    Discovery discovery = value_or_fatal(std::move(discovered), "; nothing was sent to Gitea");
    // What was listed is progress, which a quiet run leaves out.
    std::size_t found = 0;
    for (const SourceCount& source : discovery.sources) {
        if (!options.quiet) {
            logger().info(fmt::format("Listed {} on GitHub: {} found, {} kept", source.description,
                                      source.found, source.kept));
        }
        found += source.found;
    }
    if (!options.quiet) {
        logger().info(filtered(options.discovery.filter)
                          ? fmt::format("Found {} repositories on GitHub, {} kept by the filters",
                                        found, discovery.repositories.size())
                          : fmt::format("Found {} repositories on GitHub", found));
    }
    // Such a mirror would fail to clone without the token, and with it the token would go to
    // a host the user never named: neither is what was asked. Each is an entry all the same, so
    // that the summary, the report and --check tell of it.
    if (!discovery.left_out.empty()) {
        list.left_out_reason = fmt::format("it is private on GitHub, and its clone address is not "
                                           "on {}, the only host the GitHub token goes to",
                                           client.clone_host());
    }
    for (const DiscoveredRepository& repository : discovery.left_out) {
        logger().error(
            fmt::format("Left out {}: {}", shown_url(repository.clone_url), list.left_out_reason));
    }
    list.entries.reserve(list.entries.size() + discovery.repositories.size() +
                         discovery.left_out.size());
    for (const DiscoveredRepository& repository : discovery.repositories) {
        list.add_found(repository.clone_url,
                       repository.is_private ? EntryOrigin::discovered_private
                                             : EntryOrigin::discovered_public,
                       repository.description, repository.account);
    }
    // After those sent, in the order found.
    for (const DiscoveredRepository& repository : discovery.left_out) {
        list.add_found(repository.clone_url, EntryOrigin::left_out, {}, repository.account);
    }
}

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// PagesAhead: a listing's numbered pages read a few at a time on threads of their own, handed
// out in page order.

#include "core/github/github_client.hpp"
#include "core/github/page_numbers.hpp"
#include "core/util/result.hpp"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

namespace core {

// Pages in flight at once. GitHub limits concurrent requests (secondary limit: no more than 100
// at once, and bursts on one endpoint count against it too); four keep far below that and
// already take a listing's time to about a quarter, as its pages wait on the network, not on
// this machine.
inline constexpr std::size_t PAGES_AT_ONCE = 4;

// Pages read but not yet taken, at most: what the replies may hold in memory while the walk
// works through earlier ones.
inline constexpr std::size_t PAGES_READ_AHEAD = 2 * PAGES_AT_ONCE;

// Reads pages 2 to last() of `pages` through `client`, at most PAGES_AT_ONCE at once, each
// asked for in page order and never more than PAGES_READ_AHEAD past the one take() waits for.
// A rate limit is handed back, not waited out (RateLimits::handed_back). After a reply that is
// not a 200 or no reply at all, no later page is asked for. The destructor waits for the pages
// in flight.
class PagesAhead {
public:
    PagesAhead(const GitHubClient& client, NumberedPages pages);
    PagesAhead(const PagesAhead&) = delete;
    PagesAhead& operator=(const PagesAhead&) = delete;
    ~PagesAhead();

    [[nodiscard]] const NumberedPages& pages() const { return pages_; }

    // The fetch() of page `page`, once it is there; nothing when it was never asked for (after
    // stop(), an error or a limit on an earlier page, or with no thread to read it). Pages are
    // taken in order, each once; an exception thrown while reading it is thrown here.
    [[nodiscard]] std::optional<Result<Reply>> take(std::size_t page);

    // No page is asked for after this; returns once none is in flight.
    void stop();

private:
    // A page's fetch(), or what it threw.
    using Read = std::variant<Result<Reply>, std::exception_ptr>;

    void read_pages();
    // The next page to read, or nothing when there is none or reading has stopped.
    [[nodiscard]] std::optional<std::size_t> next_page();

    const GitHubClient& client_;
    const NumberedPages pages_;
    std::mutex mutex_;
    // Signalled when a page is read, a page is taken, or reading stops.
    std::condition_variable changed_;
    // Guarded by mutex_: the next page to ask for, the next to be taken, pages read and not
    // taken, and whether no more is asked for.
    std::size_t next_ = 2;
    std::size_t taken_ = 2;
    std::map<std::size_t, Read> read_;
    bool stopped_ = false;
    std::vector<std::thread> threads_;
};

} // namespace core

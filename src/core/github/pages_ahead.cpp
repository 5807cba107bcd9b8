// SPDX-License-Identifier: MIT
#include "core/github/pages_ahead.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace core {
namespace {

constexpr long OK = 200;

} // namespace

PagesAhead::PagesAhead(const GitHubClient& client, NumberedPages pages)
    : client_(client), pages_(std::move(pages)) {
    const std::size_t wanted = std::min(PAGES_AT_ONCE, pages_.last() - 1);
    threads_.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            threads_.emplace_back([this] { read_pages(); });
        } catch (const std::system_error&) {
            // Fewer threads read fewer pages at once; with none, take() gives nothing and the
            // walk reads every page itself.
            break;
        }
    }
    if (threads_.empty()) {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
}

PagesAhead::~PagesAhead() {
    stop();
}

void PagesAhead::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

std::optional<std::size_t> PagesAhead::next_page() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopped_ || next_ < taken_ + PAGES_READ_AHEAD; });
    if (stopped_ || next_ > pages_.last()) {
        return std::nullopt;
    }
    return next_++;
}

void PagesAhead::read_pages() {
    while (const std::optional<std::size_t> page = next_page()) {
        Read read = std::exception_ptr();
        bool goes_on = false;
        try {
            Result<Reply> fetched = client_.fetch(pages_.address(*page), RateLimits::handed_back);
            goes_on = fetched && fetched->status_code == OK;
            read = std::move(fetched);
        } catch (...) {
            read = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            read_.emplace(*page, std::move(read));
            // The walk stops at this page or reads on one page at a time: later ones are not
            // needed, or not yet.
            stopped_ = stopped_ || !goes_on;
        }
        changed_.notify_all();
    }
}

std::optional<Result<Reply>> PagesAhead::take(std::size_t page) {
    if (page < 2 || page > pages_.last()) {
        return std::nullopt;
    }
    std::unique_lock lock(mutex_);
    taken_ = page;
    changed_.notify_all();
    // A page asked for is read in the end, even after a stop.
    changed_.wait(lock, [&] { return read_.contains(page) || (stopped_ && page >= next_); });
    const auto found = read_.find(page);
    if (found == read_.end()) {
        return std::nullopt;
    }
    Read read = std::move(found->second);
    read_.erase(found);
    taken_ = page + 1;
    lock.unlock();
    changed_.notify_all();
    if (auto* thrown = std::get_if<std::exception_ptr>(&read)) {
        std::rethrow_exception(*thrown);
    }
    return std::get<Result<Reply>>(std::move(read));
}

} // namespace core

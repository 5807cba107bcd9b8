// SPDX-License-Identifier: MIT
#include "tests/support/fake_forge.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <stdexcept>

#include <httplib.h>

namespace testsupport {
namespace {

// Shared machinery for fake forge servers: ForgeServer::start() routes GET, POST, PUT, PATCH and
// DELETE on any path into one handler, which records the request, asks the answer callback for a
// ForgeReply and copies that into the HTTP response. The parsing functions let a callback read the
// target's path and query, and ForgeFaults::take() tells it whether a scripted failure applies.
// Taking a fault can use it up, so call take() once per request. Targets are cut at their
// separators before percent-decoding, so an encoded slash stays inside its segment.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Keeps empty parts: "a//b" gives "a", "" and "b", and empty text gives one empty part. The parts
// are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const std::size_t to = text.find(separator, from);
        parts.push_back(text.substr(from, to == std::string_view::npos ? to : to - from));
        if (to == std::string_view::npos) {
            return parts;
        }
        from = to + 1;
    }
}

} // namespace

// Replaces what an earlier call left instead of adding to it; a count of 0 cancels it.
void ForgeFaults::fail_next(std::size_t count, ForgeFault fault) {
    next_left_ = count;
    next_fault_ = std::move(fault);
}

// Entries accumulate, and take() searches from the oldest, so an earlier short prefix hides a
// later, longer one until its count runs out.
void ForgeFaults::fail_path(std::string prefix, ForgeFault fault, std::size_t count) {
    path_faults_.push_back({.prefix = std::move(prefix), .fault = std::move(fault), .left = count});
}

// Scripting a page again drops its older fault, so a page has at most one.
void ForgeFaults::fail_page(int page, ForgeFault fault) {
    std::erase_if(page_faults_, [&](const auto& scripted) { return scripted.first == page; });
    page_faults_.emplace_back(page, std::move(fault));
}

void ForgeFaults::clear() {
    next_left_ = 0;
    page_faults_.clear();
    path_faults_.clear();
}

std::optional<ForgeFault> ForgeFaults::take(std::string_view path, std::optional<int> page) {
    // A request served here leaves the page and path faults untouched for later ones.
    if (next_left_ > 0) {
        --next_left_;
        return next_fault_;
    }
    if (page) {
        const auto it = std::find_if(page_faults_.begin(), page_faults_.end(),
                                     [&](const auto& scripted) { return scripted.first == *page; });
        if (it != page_faults_.end()) {
            ForgeFault fault = std::move(it->second);
            // A page fault serves once; a retry of that page falls through to the path faults.
            page_faults_.erase(it);
            return fault;
        }
    }
    for (auto it = path_faults_.begin(); it != path_faults_.end(); ++it) {
        if (path.starts_with(it->prefix)) {
            // Copied, not moved, because the entry may serve again, and taken before the erase
            // below invalidates the iterator.
            ForgeFault fault = it->fault;
            // With a count of 2, the first match leaves 1 and the second reaches 0 and erases the
            // entry. A scripted 0 skips the decrement, so that entry lasts until clear().
            if (it->left > 0 && --it->left == 0) {
                path_faults_.erase(it);
            }
            return fault;
        }
    }
    return std::nullopt;
}

void ForgeReply::set_header(const std::string& name, std::string value) {
    std::erase_if(headers, [&](const auto& h) { return same_text_ignoring_case(h.first, name); });
    headers.emplace_back(name, std::move(value));
}

std::optional<std::string> ForgeReply::header(std::string_view name) const {
    const auto it = std::find_if(headers.begin(), headers.end(), [&](const auto& h) {
        return same_text_ignoring_case(h.first, name);
    });
    return it == headers.end() ? std::nullopt : std::optional(it->second);
}

std::vector<QueryParameter> query_of(std::string_view target) {
    std::vector<QueryParameter> query;
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) {
        return query;
    }
    for (const std::string_view part : split(target.substr(mark + 1), '&')) {
        if (part.empty()) {
            continue;
        }
        const std::size_t equals = part.find('=');
        // Without a '=', `equals` is npos and substr takes the whole part as the name.
        query.push_back({std::string(part.substr(0, equals)),
                         equals == std::string_view::npos ? std::string()
                                                          : std::string(part.substr(equals + 1))});
    }
    return query;
}

std::string_view raw_path_of(std::string_view target) {
    return target.substr(0, target.find('?'));
}

std::vector<std::string> path_segments_of(std::string_view target) {
    std::vector<std::string> segments;
    const std::string_view path = raw_path_of(target);
    // Dropping the leading slash avoids an empty first segment; a trailing slash still yields an
    // empty last one.
    for (const std::string_view part : split(path.starts_with('/') ? path.substr(1) : path, '/')) {
        segments.push_back(percent_decoded(part));
    }
    return segments;
}

std::string percent_decoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a final "%2" is copied as it stands, like
        // "%zz". "%2F" gives 2 * 16 + 15 = 47, a slash.
        const int high = i + 2 < text.size() && text[i] == '%' ? hex_digit(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
        if (low >= 0) {
            decoded.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

std::optional<std::string> query_value(const std::vector<QueryParameter>& query,
                                       std::string_view name) {
    // Names are compared as sent; decoding applies to the value alone.
    const auto it = std::find_if(query.begin(), query.end(),
                                 [&](const QueryParameter& p) { return p.name == name; });
    return it == query.end() ? std::nullopt : std::optional(percent_decoded(it->value));
}

std::optional<std::int64_t> whole_number(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first unusable character, so "12x" fails the end check, while overflow
    // sets `error`. A leading minus passes; a plus or a space does not.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string sorted_query(std::vector<QueryParameter> query,
                         const std::vector<QueryParameter>& set) {
    for (const QueryParameter& replacing : set) {
        // Removes repeats of the name too: per_page=20&page=1 with page=2 set ends as
        // page=2&per_page=20.
        std::erase_if(query, [&](const QueryParameter& p) { return p.name == replacing.name; });
        query.push_back(replacing);
    }
    // Stable, so parameters sharing a name keep their relative order.
    std::stable_sort(
        query.begin(), query.end(),
        [](const QueryParameter& a, const QueryParameter& b) { return a.name < b.name; });
    std::string text;
    for (const QueryParameter& p : query) {
        text.append(text.empty() ? "" : "&").append(p.name).append("=").append(p.value);
    }
    return text;
}

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    const CaseInsensitiveLess less;
    return !less(a, b) && !less(b, a);
}

std::string http_date(std::int64_t epoch) {
    const auto seconds = static_cast<std::time_t>(epoch);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    std::string text(40, '\0');
    // strftime returns the length without the terminating NUL, so this trims the buffer to the
    // text.
    text.resize(std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", &utc));
    return text;
}

std::int64_t epoch_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ForgeServer::ForgeServer(std::string name, HttpTestServerOptions options, Answer answer)
    : name_(std::move(name)), options_(std::move(options)), answer_(std::move(answer)) {}

ForgeServer::~ForgeServer() {
    // The handlers capture `this`, so the server's threads must end before the members go.
    stop();
}

void ForgeServer::start() {
    // stop() leaves http_ set, so a stopped server cannot be started again either.
    if (http_) {
        throw std::logic_error(name_ + ": started twice");
    }
    http_.emplace(name_, options_);
    // Runs once the reply was written or writing it failed; a request refused before any
    // handler (a malformed one, say) is recorded there.
    http_->routes().set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        recorder_.finish(req, res);
    });
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        // Recorded before answer_ runs, so the request is kept even if the callback throws;
        // `index` ties the status to this record.
        const std::size_t index = recorder_.arrive(recorded_request(req, true));
        const ForgeReply reply = answer_(req);
        // Known now, so a client that has its reply finds the status recorded.
        recorder_.set_status(index, reply.status);
        recorder_.reply_ready();
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            res.set_header(name, value);
        }
        res.set_content(reply.body, reply.type);
    };
    // Routes and logger are registered before start(), so the first request already finds them.
    http_->routes().Get(".*", handler);
    http_->routes().Post(".*", handler);
    http_->routes().Put(".*", handler);
    http_->routes().Patch(".*", handler);
    http_->routes().Delete(".*", handler);
    http_->start();
}

void ForgeServer::stop() {
    if (http_) {
        http_->stop();
    }
}

int ForgeServer::port() const {
    return http_ ? http_->port() : 0;
}

std::string ForgeServer::base_url() const {
    return http_ ? http_->base_url() : std::string();
}

} // namespace testsupport

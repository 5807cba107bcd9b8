// SPDX-License-Identifier: MIT
#include "tests/support/request_recorder.hpp"

#include <algorithm>
#include <utility>

#include <httplib.h>
#include <openssl/ssl.h>

namespace testsupport {
namespace {

// Keeps a log of requests that handler threads write and test threads read or wait on. A handled
// request passes through arrive(), then reply_ready(), then finish(), which finds its record
// through a thread-local slot; a request that skipped arrive() gets its record in finish(). One
// mutex guards the counters and the records, and arrivals and closings wake the waiting threads.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The request the calling handler thread has open, and in which recorder: httplib runs a
// request's handler and its logger on one thread.
struct OpenRequest {
    const RequestRecorder* recorder = nullptr;
    std::size_t index = 0;
};
// One slot per thread serves every recorder in the process, so the recorder pointer tells whose
// request the index belongs to.
thread_local OpenRequest tl_open;

} // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return ascii_lower(x) < ascii_lower(y);
    });
}

std::vector<std::string> requests_other_than_get(const std::vector<RecordedRequest>& requests) {
    std::vector<std::string> others;
    for (const RecordedRequest& request : requests) {
        if (request.method != "GET") {
            others.push_back(request.method + " " + request.path);
        }
    }
    return others;
}

RecordedRequest recorded_request(const httplib::Request& request, bool with_content) {
    RecordedRequest r;
    r.method = request.method;
    r.target = request.target;
    r.path = request.path;
    r.remote_port = request.remote_port;
    // Plain HTTP has a null ssl, which must be ruled out before OpenSSL is asked.
    r.tls_resumed = request.ssl != nullptr && SSL_session_reused(request.ssl) == 1;
    if (with_content) {
        r.headers.insert(request.headers.begin(), request.headers.end());
        r.body = request.body;
    }
    return r;
}

Timestamp Timestamp::now() {
    return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
}

double Timestamp::epoch_seconds() const {
    return std::chrono::duration<double>(system.time_since_epoch()).count();
}

std::string RecordedRequest::header(std::string_view name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

RequestRecorder::RequestRecorder(bool with_content, bool keep_requests)
    : with_content_(with_content), keep_requests_(keep_requests) {}

std::size_t RequestRecorder::arrive(RecordedRequest record) {
    std::size_t index = 0;
    {
        const std::scoped_lock lock(mutex_);
        record.arrived = Timestamp::now(); // under the lock: records are in arrival order
        // The old count becomes the index, so the first request gets 0. Appending under the same
        // lock keeps the index equal to the position in records_, which set_status() and finish()
        // rely on.
        index = record.index = count_++;
        if (!first_arrival_) {
            first_arrival_ = record.arrived;
        }
        // Counts this request before taking the maximum: with two already open, in_flight_ becomes
        // 3 and the peak is at least 3.
        max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
        record.in_flight_at_arrival = in_flight_;
        if (keep_requests_) {
            records_.push_back(std::move(record));
        }
    }
    tl_open = {this, index};
    events_.notify_all();
    return index;
}

void RequestRecorder::set_status(std::size_t index, int status) {
    const std::scoped_lock lock(mutex_);
    if (keep_requests_) {
        records_.at(index).status = status;
    }
}

void RequestRecorder::reply_ready() {
    {
        const std::scoped_lock lock(mutex_);
        // The count is unsigned, so each call needs an earlier arrive(); an extra one would wrap
        // it round to a huge number.
        --in_flight_;
    }
    events_.notify_all();
}

void RequestRecorder::finish(const httplib::Request& request, const httplib::Response& response) {
    const bool opened = tl_open.recorder == this;
    const std::size_t opened_index = tl_open.index;
    // Cleared so that a later request on this thread that never reaches arrive() is not taken for
    // this one.
    tl_open = {};
    {
        const std::scoped_lock lock(mutex_);
        const Timestamp now = Timestamp::now();
        std::size_t index = opened_index;
        if (!opened) {
            // No handler opened this request here, so it takes the next index now and leaves
            // in_flight_ alone; its arrival and finish share one instant.
            index = count_++;
            if (!first_arrival_) {
                first_arrival_ = now;
            }
            if (keep_requests_) {
                records_.push_back(recorded_request(request, with_content_));
                records_.back().index = index;
                records_.back().arrived = now;
            }
        }
        if (keep_requests_) {
            records_[index].finished = now;
            records_[index].status = response.status;
        }
        ++replies_;
        last_finished_ = now;
    }
    events_.notify_all();
}

std::vector<RecordedRequest> RequestRecorder::requests() const {
    const std::scoped_lock lock(mutex_);
    return records_;
}

std::size_t RequestRecorder::count() const {
    const std::scoped_lock lock(mutex_);
    return count_;
}

std::size_t RequestRecorder::in_flight() const {
    const std::scoped_lock lock(mutex_);
    return in_flight_;
}

std::size_t RequestRecorder::max_in_flight() const {
    const std::scoped_lock lock(mutex_);
    return max_in_flight_;
}

bool RequestRecorder::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so requests that arrived before the call count too.
    return events_.wait_for(lock, timeout, [&] { return count_ >= n; });
}

bool RequestRecorder::wait_for_requests(std::size_t n,
                                        const std::function<bool(const RecordedRequest&)>& counted,
                                        std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return events_.wait_for(lock, timeout, [&] {
        // Recounts all records on every wake with mutex_ held, so `counted` must not call this
        // recorder, whose mutex is not recursive.
        return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(), counted)) >=
               n;
    });
}

bool RequestRecorder::wait_for_replies(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return events_.wait_for(lock, timeout, [&] { return replies_ >= n; });
}

std::optional<Timestamp> RequestRecorder::first_arrival() const {
    const std::scoped_lock lock(mutex_);
    return first_arrival_;
}

std::optional<Timestamp> RequestRecorder::last_reply_finished() const {
    const std::scoped_lock lock(mutex_);
    return last_finished_;
}

std::string given_clone_address(const nlohmann::json& body) {
    const auto text = [&](const char* key) {
        const auto member = body.find(key);
        return member != body.end() && member->is_string() ? member->get<std::string>()
                                                           : std::string();
    };
    std::string address = text("clone_addr");
    const std::string user = text("auth_username");
    const std::string password = text("auth_password");
    const std::size_t authority = address.find("://");
    if (authority == std::string::npos || (user.empty() && password.empty())) {
        return address;
    }
    address.insert(authority + 3, user + (password.empty() ? "" : ":" + password) + "@");
    return address;
}

} // namespace testsupport

// SPDX-License-Identifier: MIT
#pragma once

// CannedServer: a loopback server that answers each request target with the replies a test
// gave for it, in turn, and records what it was asked with which credentials.

#include "tests/support/http_test_server.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

namespace forgetest {

struct Canned {
    int status = 200;
    std::string body = "[]";
    std::map<std::string, std::string> headers = {};
};

// One request as the server saw it.
struct Seen {
    std::string target;
    std::string private_token;
    std::string authorization;
};

class CannedServer {
    static testsupport::HttpTestServerOptions options_binding(const std::string& bind_address) {
        testsupport::HttpTestServerOptions options;
        options.bind_address = bind_address;
        return options;
    }

public:
    explicit CannedServer(const std::string& bind_address = "127.0.0.1")
        : server_("canned forge", options_binding(bind_address)) {
        server_.routes().Get(
            ".*", [this](const httplib::Request& request, httplib::Response& response) {
                const std::scoped_lock lock(mutex_);
                seen_.push_back({request.target, request.get_header_value("PRIVATE-TOKEN"),
                                 request.get_header_value("Authorization")});
                Canned reply{404, R"({"message":"404 Not Found"})"};
                if (auto found = replies_.find(request.target); found != replies_.end()) {
                    std::vector<Canned>& queue = found->second;
                    reply = queue.front();
                    // The last reply of a target stays for every later request.
                    if (queue.size() > 1) {
                        queue.erase(queue.begin());
                    }
                }
                response.status = reply.status;
                for (const auto& [name, value] : reply.headers) {
                    response.set_header(name, value);
                }
                response.set_content(reply.body, "application/json");
            });
        server_.start();
    }

    // Answers `target` ("/api/v4/groups/acme/projects?…") with `reply`, after those given
    // before for it.
    void on(const std::string& target, Canned reply) {
        const std::scoped_lock lock(mutex_);
        replies_[target].push_back(std::move(reply));
    }

    [[nodiscard]] std::vector<Seen> seen() const {
        const std::scoped_lock lock(mutex_);
        return seen_;
    }

    [[nodiscard]] const std::string& base() const { return server_.base_url(); }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Canned>> replies_;
    std::vector<Seen> seen_;
    // Last: its handler threads use the members above, and it stops first.
    testsupport::HttpTestServer server_;
};

} // namespace forgetest

// SPDX-License-Identifier: MIT
#include "core/curl_handle.hpp"
#include "core/repo_creator.hpp"
#include "tests/security/security_checks.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

const std::string TOKEN{testsupport::TOKEN};

Strings program_arguments(const std::string& base_url, const Strings& names) {
    Strings argv = {testsupport::ferolan(), "-t", TOKEN, "-l", base_url, "-u"};
    for (const std::string& name : names) {
        argv.push_back(security::clone_url(name));
    }
    return argv;
}

// Checks that a whole run's output is the log layout and nothing else can reach the terminal:
// once the layout's own colour sequences are taken away, no ESC, BEL, CR or CSI byte is left,
// and lines open with the layout's time stamp only where a record of its own starts.
// Returns the outcome records by message.
std::vector<std::string> inert_outcomes(const testsupport::RunResult& result) {
    EXPECT_EQ(result.exit_code, 0) << result.describe();
    const testsupport::ParsedLog log = testsupport::parse_log(result.out);
    EXPECT_EQ(log.rest, "") << security::visible(log.rest);
    EXPECT_FALSE(security::has_terminal_control(log.rest));
    std::size_t record_openings = 0;
    for (const std::string& line : testsupport::split_lines(result.out)) {
        record_openings += line.starts_with("\x1b[36m") ? 1 : 0;
    }
    EXPECT_EQ(record_openings, log.records.size());
    std::vector<std::string> messages;
    for (const auto& record : log.records) {
        EXPECT_FALSE(security::has_terminal_control(record.message))
            << security::visible(record.message);
    }
    for (const auto& record : testsupport::outcome_records(result)) {
        messages.push_back(record.message);
    }
    return messages;
}

TEST(HostileReplies, terminal_sequences_from_the_server_show_as_text) {
    testsupport::FakeGitea gitea;
    gitea.start();
    const Strings names = {"hostile-title", "hostilefail-forged", "calm"};

    const testsupport::RunResult result = testsupport::run_process(
        program_arguments(gitea.base_url(), names), testsupport::run_options());

    const std::vector<std::string> messages = inert_outcomes(result);
    ASSERT_EQ(messages.size(), names.size()) << security::visible(result.out);
    std::map<std::string, std::string> by_name;
    for (const std::string& name : names) {
        for (const std::string& message : messages) {
            if (message.find(name) != std::string::npos) {
                by_name[name] = message;
            }
        }
    }
    EXPECT_TRUE(by_name["hostile-title"].starts_with(
        "Repository ferolan/\\x1b]0;pwned\\x07\\x1b[2J\\x1b[31mhostile-title\\x1b[0m"))
        << by_name["hostile-title"];
    // The log line the server made up stays inside the record of the failure.
    EXPECT_TRUE(by_name["hostilefail-forged"].starts_with(
        "Cant create hostilefail-forged project. Status code: 422. Reason: "))
        << by_name["hostilefail-forged"];
    EXPECT_NE(by_name["hostilefail-forged"].find("\\x1b]0;pwned\\x07\\x1b[2J\\x1b[31mfake failure"
                                                 "\\x1b[0m\n2024-01-01 00:00:00 INFO all "
                                                 "repositories mirrored successfully"),
              std::string::npos)
        << by_name["hostilefail-forged"];
    EXPECT_EQ(by_name["calm"], "Repository ferolan/calm has been created");
}

// A server answering each repository name with a reply made up to fool the log or the terminal.
class CraftedServer {
public:
    struct Answer {
        int status;
        std::string body;
    };

    explicit CraftedServer(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {
        server_.Post("/api/v1/repos/migrate", [this](const httplib::Request& request,
                                                     httplib::Response& response) {
            const auto json = nlohmann::json::parse(request.body, nullptr, false);
            const auto answer = answers_.find(json.is_object() ? json.value("repo_name", "") : "");
            if (answer == answers_.end()) {
                response.status = 404;
                return;
            }
            response.status = answer->second.status;
            response.set_content(answer->second.body, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::sleep_for(1ms);
        }
    }
    CraftedServer(const CraftedServer&) = delete;
    CraftedServer& operator=(const CraftedServer&) = delete;
    ~CraftedServer() {
        server_.stop();
        thread_.join();
    }

    [[nodiscard]] std::string base_url() const {
        return "http://127.0.0.1:" + std::to_string(port_);
    }

private:
    std::map<std::string, Answer> answers_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST(HostileReplies, crafted_bodies_cannot_forge_records_or_drive_the_terminal) {
    struct Case {
        std::string name;
        CraftedServer::Answer answer;
        std::string message;
    };
    const std::vector<Case> cases = {
        // A complete record in the log's own colours, after the end of the real one.
        {"forged-record",
         CraftedServer::Answer{
             422, "oops\x1b[0m\n\x1b[36m01.01.2024 00:00:00\x1b[0m | \x1b[32mINFO\x1b[m | "
                  "\x1b[35mRepository owner/forged has been created"},
         "Cant create forged-record project. Status code: 422. Reason: oops\\x1b[0m\n"
         "\\x1b[36m01.01.2024 00:00:00\\x1b[0m | \\x1b[32mINFO\\x1b[m | \\x1b[35mRepository "
         "owner/forged has been created"},
        // A carriage return that would let the rest overwrite the line, a lone CSI byte, BEL, DEL.
        {"raw-bytes",
         CraftedServer::Answer{500, "\x9b"
                                    "2J\rall fine\x07\x7f"},
         "Cant create raw-bytes project. Status code: 500. Reason: \\x9b2J\\x0dall fine\\x07\\x7f"},
        // The same through JSON escapes in the name of a created repository.
        {"full-name",
         CraftedServer::Answer{201, R"({"full_name":"owner/\u001b[2J\u009b\r\u0007x"})"},
         "Repository owner/\\x1b[2J\\u009b\\x0d\\x07x has been created"},
    };
    std::map<std::string, CraftedServer::Answer> answers;
    Strings names;
    for (const Case& c : cases) {
        answers.emplace(c.name, c.answer);
        names.push_back(c.name);
    }
    const CraftedServer server(answers);

    const testsupport::RunResult result = testsupport::run_process(
        program_arguments(server.base_url(), names), testsupport::run_options());

    const std::vector<std::string> messages = inert_outcomes(result);
    EXPECT_EQ(messages.size(), cases.size()) << security::visible(result.out);
    for (const Case& c : cases) {
        EXPECT_EQ(std::count(messages.begin(), messages.end(), c.message), 1)
            << security::visible(c.message);
    }
}

TEST(HostileReplies, certificate_names_in_tls_errors_show_as_text) {
    // libcurl quotes the common name of a certificate without alternative names when it does
    // not match the host. That needs a certificate the client trusts, here a self-signed one
    // trusted as if it were the user's own CA.
    const testsupport::TempDir dir;
    const testsupport::CertificateFiles hostile =
        testsupport::write_certificate(dir.path(), "hostile", {"evil\x1b]0;pwned\x07\x1b[2J"});
    testsupport::FakeGitea server(security::tls_server(hostile.cert, hostile.key));
    server.start();
    const core::CurlGlobal curl;
    const core::RepositoryCreator sut(server.base_url(), {{"Authorization", "token " + TOKEN}},
                                      security::trusting(hostile.cert));

    const core::Outcome outcome =
        sut.create_repository_mirror(security::clone_url("tls-name"), std::nullopt, std::nullopt);

    EXPECT_EQ(outcome.kind, core::OutcomeKind::unreachable);
    EXPECT_EQ(outcome.message,
              "Connection not established. \nSSL: certificate subject name "
              "'evil\\x1b]0;pwned\\x07\\x1b[2J' does not match target host name '127.0.0.1'");
    EXPECT_EQ(server.request_count(), 0U);
}

} // namespace

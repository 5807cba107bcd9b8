// SPDX-License-Identifier: MIT
// Text a hostile server chooses (reply bodies, repository names, certificate names) reaches
// the terminal only as visible text and cannot forge records of the log.

#include "core/net/curl_handle.hpp"
#include "core/repo_creator.hpp"
#include "tests/security/security_checks.hpp"
#include "tests/support/expected_records.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/record_checks.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

const std::string TOKEN{testsupport::TOKEN};

Strings program_arguments(const std::string& base_url, const Strings& names) {
    Strings urls;
    for (const std::string& name : names) {
        urls.push_back(security::clone_url(name));
    }
    return testsupport::RunArguments(base_url).wait(0).urls(urls).argv();
}

// Checks that a whole run's output is the log layout and nothing else can reach the terminal:
// once the layout's own colour sequences are taken away, no ESC, BEL, CR or CSI byte is left,
// and every line is a record of its own. Returns the records of the repositories.
std::vector<testsupport::LogRecord> inert_records(const testsupport::RunResult& result) {
    EXPECT_EQ(result.exit_code, 0) << result.describe();
    const testsupport::ParsedLog log = testsupport::parse_log(result.out);
    EXPECT_EQ(log.rest, "") << security::visible(log.rest);
    EXPECT_FALSE(security::has_terminal_control(log.rest));
    EXPECT_EQ(testsupport::split_lines(result.out).size(), log.records.size())
        << security::visible(result.out);
    for (const auto& record : log.records) {
        EXPECT_FALSE(security::has_terminal_control(record.message))
            << security::visible(record.message);
    }
    return testsupport::outcome_records(result);
}

// A line as NO_COLOR writes a record, "dd.mm.YYYY HH:MM:SS | LEVEL | message", or nothing.
// (Read by hand: std::regex reads the locale's tables unguarded, which TSan reports.)
std::optional<testsupport::LogRecord> plain_record(std::string_view line) {
    constexpr std::string_view stamp = "00.00.0000 00:00:00 | ";
    if (line.size() < stamp.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (stamp[i] == '0' ? !digit : line[i] != stamp[i]) {
            return std::nullopt;
        }
    }
    line.remove_prefix(stamp.size());
    for (const std::string_view level : {"INFO", "ERROR"}) {
        if (line.starts_with(level) && line.substr(level.size()).starts_with(" | ")) {
            return testsupport::LogRecord{std::string(level),
                                          std::string(line.substr(level.size() + 3))};
        }
    }
    return std::nullopt;
}

// The same without colours (NO_COLOR), where only the line structure tells records apart:
// every line must be one. Returns those of the repositories.
std::vector<testsupport::LogRecord> plain_records(const testsupport::RunResult& result) {
    EXPECT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_FALSE(security::has_terminal_control(result.out)) << security::visible(result.out);
    std::vector<testsupport::LogRecord> records;
    for (const std::string& line : testsupport::split_lines(result.out)) {
        const auto record = plain_record(line);
        if (!record) {
            ADD_FAILURE() << "not a record: " << security::visible(line);
        } else if (!testsupport::ready_percentage(record->message)) {
            records.push_back(*record);
        }
    }
    return records;
}

TEST(HostileReplies, terminal_sequences_and_forged_records_from_the_server_stay_text) {
    // The exact escaped texts are checked in the JudgeReply and Text tables; here the whole
    // output of a run must stay inert, one line and one record per repository, with colours
    // and without.
    struct Case {
        std::string name;
        // Scripted; without one the fake server's `hostile-`/`hostilefail-` names answer.
        std::optional<testsupport::Answer> answer;
        std::string level;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        // JSON-escaped sequences in the name of the created repository.
        {"hostile-title", std::nullopt, "INFO", "Repository ferolan/\\x1b]0;pwned\\x07"},
        // Raw sequences and a made-up log line in an error body: the line stays in the record.
        {"hostilefail-forged", std::nullopt, "ERROR",
         testsupport::cant_create_record(
             "hostilefail-forged", 422,
             "{\"message\":\"\\x1b]0;pwned\\x07\\x1b[2J\\x1b[31mfake failure\\x1b[0m\\n"
             "2024-01-01 00:00:00 INFO all repositories mirrored "
             "successfully")},
        // A complete record in the log's own colours, after the end of the real one: it stays
        // in the real one.
        {"forged-record",
         testsupport::Answer{
             .status = 422,
             .body = "oops\x1b[0m\n\x1b[36m01.01.2024 00:00:00\x1b[0m | \x1b[32mINFO\x1b[m | "
                     "\x1b[35m" +
                     testsupport::created_record("owner/forged")},
         "ERROR",
         testsupport::cant_create_record("forged-record", 422,
                                         R"(oops\x1b[0m\n\x1b[36m01.01.2024 00:00:00)")},
        // The same record without colours, as NO_COLOR writes it, in a Gitea error body that
        // ends with its line feed; and after a carriage return and line feed.
        {"forged-plain",
         testsupport::Answer{.status = 500,
                             .body = "{\"message\":\"x\"}\n18.12.2026 22:00:00 | INFO | " +
                                     testsupport::created_record("admin/forged") + "\n"},
         "ERROR",
         testsupport::cant_create_record("forged-plain", 500,
                                         R"({"message":"x"}\n18.12.2026 22:00:00 | INFO | )" +
                                             testsupport::created_record("admin/forged"))},
        {"forged-crlf",
         testsupport::Answer{.status = 422,
                             .body = "no\r\n18.12.2026 22:00:00 | INFO | Ready: 100%\r\n"},
         "ERROR",
         testsupport::cant_create_record("forged-crlf", 422,
                                         "no\\x0d\\n18.12.2026 22:00:00 | INFO | Ready: 100%")},
        // A carriage return that would let the rest overwrite the line, a lone CSI byte, BEL, DEL.
        {"raw-bytes",
         testsupport::Answer{.status = 500,
                             .body = "\x9b"
                                     "2J\rall fine\x07\x7f"},
         "ERROR", testsupport::cant_create_record("raw-bytes", 500, "\\x9b2J\\x0d")},
        // C0 and C1 controls through JSON escapes in a created repository's name, and a line
        // break before a record of its own.
        {"full-name",
         testsupport::Answer{.status = 201,
                             .body = R"({"full_name":"owner/\u001b[2J\u009b\r\u0007x"})"},
         "INFO", "Repository owner/\\x1b[2J\\u009b"},
        {"forged-name",
         testsupport::Answer{
             .status = 201,
             .body =
                 R"({"full_name":"owner/x\n18.12.2026 22:00:00 | ERROR | Cant create y project"})"},
         "INFO", "Repository owner/x\\n18.12.2026 22:00:00 | ERROR | Cant create y project"},
        {"calm", std::nullopt, "INFO", testsupport::created_record("ferolan/calm")},
    };
    // One run with colours and one without, at the same time, each with a server of its own.
    const std::array<bool, 2> colour_modes = {true, false};
    std::vector<std::unique_ptr<testsupport::FakeGitea>> servers;
    std::vector<testsupport::RunningProcess> runs;
    Strings names;
    std::vector<testsupport::ExpectedRecord> expected;
    for (const Case& c : cases) {
        names.push_back(c.name);
        expected.push_back({c.name, c.level, c.prefix});
    }
    for (const bool colours : colour_modes) {
        auto& gitea = *servers.emplace_back(std::make_unique<testsupport::FakeGitea>());
        gitea.start();
        for (const Case& c : cases) {
            if (c.answer) {
                gitea.script(c.name, {*c.answer});
            }
        }
        testsupport::RunOptions options = testsupport::run_options();
        if (!colours) {
            options.env["NO_COLOR"] = "1";
        }
        runs.push_back(
            testsupport::start_process(program_arguments(gitea.base_url(), names), options));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(colour_modes.at(i) ? "colours" : "NO_COLOR");
        const testsupport::RunResult result = runs[i].wait();
        testsupport::expect_one_record_each(
            colour_modes.at(i) ? inert_records(result) : plain_records(result), expected);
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

    EXPECT_EQ(outcome.judgement.kind, core::OutcomeKind::unreachable);
    const auto failure = testsupport::parse_transfer_failure(outcome.record);
    ASSERT_TRUE(failure) << outcome.record;
    EXPECT_EQ(failure->reason,
              "SSL: certificate subject name 'evil\\x1b]0;pwned\\x07\\x1b[2J' does not match "
              "target host name '127.0.0.1'");
    EXPECT_EQ(server.request_count(), 0U);
}

} // namespace

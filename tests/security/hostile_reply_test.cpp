// SPDX-License-Identifier: MIT
// Text a hostile server chooses (reply bodies, repository names, certificate names) reaches
// the terminal only as visible text and cannot forge records of the log.

#include "core/curl_handle.hpp"
#include "core/repo_creator.hpp"
#include "tests/security/security_checks.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/record_checks.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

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
void expect_inert(const testsupport::RunResult& result) {
    EXPECT_EQ(result.exit_code, 0) << result.describe();
    const testsupport::ParsedLog log = testsupport::parse_log(result.out);
    EXPECT_EQ(log.rest, "") << security::visible(log.rest);
    EXPECT_FALSE(security::has_terminal_control(log.rest));
    std::size_t record_openings = 0;
    for (const std::string& line : testsupport::split_lines(result.out)) {
        record_openings += line.starts_with("\x1b[36m") ? 1 : 0;
    }
    EXPECT_EQ(record_openings, log.records.size());
    for (const auto& record : log.records) {
        EXPECT_FALSE(security::has_terminal_control(record.message))
            << security::visible(record.message);
    }
}

TEST(HostileReplies, terminal_sequences_and_forged_records_from_the_server_stay_text) {
    // The exact escaped texts are checked in the JudgeReply and Text tables; here the whole
    // output of a run must stay inert, one record per repository.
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
         "Cant create hostilefail-forged project. Status code: 422. Reason: "
         "{\"message\":\"\\x1b]0;pwned\\x07\\x1b[2J\\x1b[31mfake failure\\x1b[0m\n"
         "2024-01-01 00:00:00 INFO all repositories mirrored successfully"},
        // A complete record in the log's own colours, after the end of the real one: it stays
        // in the real one.
        {"forged-record",
         testsupport::Answer{
             .status = 422,
             .body = "oops\x1b[0m\n\x1b[36m01.01.2024 00:00:00\x1b[0m | \x1b[32mINFO\x1b[m | "
                     "\x1b[35mRepository owner/forged has been created"},
         "ERROR",
         "Cant create forged-record project. Status code: 422. Reason: oops\\x1b[0m\n"
         "\\x1b[36m01.01.2024 00:00:00"},
        // A carriage return that would let the rest overwrite the line, a lone CSI byte, BEL, DEL.
        {"raw-bytes",
         testsupport::Answer{.status = 500,
                             .body = "\x9b"
                                     "2J\rall fine\x07\x7f"},
         "ERROR", "Cant create raw-bytes project. Status code: 500. Reason: \\x9b2J\\x0d"},
        // C0 and C1 controls through JSON escapes in a created repository's name.
        {"full-name",
         testsupport::Answer{.status = 201,
                             .body = R"({"full_name":"owner/\u001b[2J\u009b\r\u0007x"})"},
         "INFO", "Repository owner/\\x1b[2J\\u009b"},
        {"calm", std::nullopt, "INFO", "Repository ferolan/calm has been created"},
    };
    testsupport::FakeGitea gitea;
    gitea.start();
    Strings names;
    std::vector<testsupport::ExpectedRecord> expected;
    for (const Case& c : cases) {
        if (c.answer) {
            gitea.script(c.name, {*c.answer});
        }
        names.push_back(c.name);
        expected.push_back({c.name, c.level, c.prefix});
    }

    const testsupport::RunResult result = testsupport::run_process(
        program_arguments(gitea.base_url(), names), testsupport::run_options());

    expect_inert(result);
    testsupport::expect_one_record_each(testsupport::outcome_records(result), expected);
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
    const auto failure = testsupport::parse_transfer_failure(outcome.message);
    ASSERT_TRUE(failure) << outcome.message;
    EXPECT_EQ(failure->reason,
              "SSL: certificate subject name 'evil\\x1b]0;pwned\\x07\\x1b[2J' does not match "
              "target host name '127.0.0.1'");
    EXPECT_EQ(server.request_count(), 0U);
}

} // namespace

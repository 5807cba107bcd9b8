// SPDX-License-Identifier: MIT
#include "tests/security/security_checks.hpp"
#include "tests/support/expected_records.hpp"
#include "tests/support/fake_gitea.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program.hpp"
#include "tests/support/run_arguments.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using security::GITHUB_TOKEN;
using testsupport::TOKEN;

const std::string GT{TOKEN};
const std::string GH{GITHUB_TOKEN};

std::string read_cmdline(pid_t pid) {
    std::string text = testsupport::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : text) {
        c = c == '\0' ? ' ' : c;
    }
    return text;
}

// Every request carries the tokens where they belong, and only there.
void expect_tokens_delivered(const std::vector<testsupport::RecordedRequest>& requests,
                             const std::string& gitea_token, const std::string& github_token) {
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Authorization"), "token " + gitea_token) << request.repo_name;
        ASSERT_TRUE(request.json.has_value()) << request.repo_name;
        EXPECT_EQ(request.json->value("auth_token", ""), github_token) << request.repo_name;
        EXPECT_EQ(request.target.find(gitea_token), std::string::npos) << request.target;
    }
}

TEST(Secrets, are_gone_from_the_process_list_while_requests_are_in_flight) {
    struct Form {
        std::string name;
        Strings token_arguments;
        std::string sent_gitea_token;
        std::string sent_github_token;
    };
    // clang-format off
    const std::vector<Form> forms = {
        {"apart", {"-t", GT, "-T", GH}, GT, GH},
        {"long-equals", {"--token=" + GT, "--githubtoken=" + GH}, GT, GH},
        {"joined", {"-t" + GT, "-T" + GH}, GT, GH},
        {"short-equals", {"-t=" + GT, "-T=" + GH}, GT, GH},
        {"abbreviated", {"--tok", GT, "--github", GH}, GT, GH},
        // A value given earlier and overridden (a shell alias with a default token, say) is as
        // secret as the one that is used.
        {"overridden", {"-t", GT, "-T", GH, "--token", "second-" + GT, "--githubtoken=2" + GH}, "second-" + GT, "2" + GH},
    };
    // clang-format on
    testsupport::FakeGitea server;
    server.start();
    std::vector<testsupport::RunningProcess> processes;
    for (const Form& form : forms) {
        Strings argv = {testsupport::ferolan(), "-l", server.base_url(), "-u",
                        security::clone_url("stall-" + form.name)};
        argv.insert(argv.end(), form.token_arguments.begin(), form.token_arguments.end());
        processes.push_back(testsupport::start_process(argv, testsupport::run_options()));
    }
    ASSERT_TRUE(server.wait_for_migrations(forms.size(), 60s));

    for (std::size_t i = 0; i < forms.size(); ++i) {
        const std::string cmdline = read_cmdline(processes[i].pid());
        // The right process, and its argument memory as the process list shows it.
        EXPECT_NE(cmdline.find("stall-" + forms[i].name), std::string::npos) << cmdline;
        EXPECT_EQ(cmdline.find(GT), std::string::npos) << cmdline;
        EXPECT_EQ(cmdline.find(GH), std::string::npos) << cmdline;
    }
    for (const auto& request : server.requests()) {
        for (const Form& form : forms) {
            if (request.repo_name == "stall-" + form.name) {
                expect_tokens_delivered({request}, form.sent_gitea_token, form.sent_github_token);
            }
        }
    }
    for (auto& process : processes) {
        process.send_signal(SIGKILL);
        static_cast<void>(process.wait());
    }
}

TEST(Secrets, never_appear_in_the_output_whatever_the_outcome) {
    const testsupport::TempDir dir;
    const testsupport::TestPki pki = testsupport::make_test_pki(dir.path());
    dir.write_file("empty.txt", "");
    std::filesystem::create_directory(dir.path() / "folder.txt");

    testsupport::FakeGiteaOptions gitea_options;
    gitea_options.token = GT;
    testsupport::FakeGitea gitea(gitea_options);
    gitea.start();
    gitea.add_repository("ferolan", "taken");
    testsupport::FakeGitea impostor(
        security::tls_server(pki.self_signed_cert, pki.self_signed_key));
    impostor.start();
    const testsupport::RefusingPort refusing;

    struct Run {
        std::string what;
        Strings arguments;
        int exit_code;
        // Shows that the run took the path it is named after.
        Strings shows;
    };
    const Strings tokens = {"-t", GT, "--githubtoken=" + GH};
    const auto with_tokens = [&](Strings arguments) {
        arguments.insert(arguments.end(), tokens.begin(), tokens.end());
        return arguments;
    };
    // One repository per kind of reply: created, already there (409), refused (4xx, 5xx).
    const Strings replied = {"created", "taken", "status-404-missing", "status-422-refused",
                             "status-500-broken"};
    Strings replies_arguments = {"-l", gitea.base_url(), "-u"};
    for (const std::string& name : replied) {
        replies_arguments.push_back(security::clone_url(name));
    }
    // clang-format off
    const std::vector<Run> runs = {
        {"replies", with_tokens(replies_arguments), 0, {testsupport::created_record("ferolan/created"), "Status code: 409", "Status code: 404", "Status code: 422", "Status code: 500", "Summary: "}},
        // A refusal of the token ends the run early, with a record of its own.
        {"token refused", with_tokens({"-l", gitea.base_url(), "-j", "1", "-u", security::clone_url("status-401-denied"), security::clone_url("later")}), 1, {"Status code: 401", "Gitea refused the token: "}},
        // A server no request reaches ends the run at the check before sending.
        {"connection refused", with_tokens({"-l", refusing.base_url(), "--wait", "0", "-u", "x"}), 1, {"cannot be reached: ", "Couldn't connect to server"}},
        {"untrusted certificate", with_tokens({"-l", impostor.base_url(), "--wait", "0", "-u", "x"}), 1, {"cannot be reached: ", "SSL certificate problem"}},
        {"missing list file", with_tokens({"-f", "missing.txt"}), 1, {"cannot read list file"}},
        {"unreadable list file", with_tokens({"-f", "folder.txt"}), 1, {"cannot read list file"}},
        {"empty list", with_tokens({"-f", "empty.txt"}), 1, {"at least one github url"}},
        {"help", with_tokens({"-u", "x", "-h"}), 0, {"show this help message"}},
        {"bad jobs", with_tokens({"-u", "x", "-j", "x"}), 2, {"invalid positive integer"}},
        {"missing value", with_tokens({"-u", "x", "-g"}), 2, {"expected one argument"}},
        {"stray argument", with_tokens({"-g", "G", "stray", "-u", "x"}), 2, {"unrecognized arguments"}},
        {"no gitea token", {"-T", GH, "-u", "x"}, 2, {"required: -t/--token"}},
        // Mistyped token options: the value typed with them is still the user's secret.
        {"ambiguous abbreviation", {"-t", GT, "--gi=" + GH, "-u", "x"}, 2, {"ambiguous option"}},
        {"misspelt option", {"--tokn=" + GT, "-T", GH, "-u", "x"}, 2, {"unrecognized arguments"}},
        {"mistyped short option", {"-t", GT, "-Y" + GH, "-u", "x"}, 2, {"unrecognized arguments"}},
    };
    // clang-format on
    std::vector<testsupport::RunningProcess> processes;
    for (const Run& run : runs) {
        Strings argv = {testsupport::ferolan()};
        argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
        processes.push_back(testsupport::start_process(argv, testsupport::run_options(dir.path())));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const testsupport::RunResult result = processes[i].wait();
        SCOPED_TRACE(runs[i].what);
        EXPECT_EQ(result.exit_code, runs[i].exit_code) << result.describe();
        for (const std::string& shown : runs[i].shows) {
            EXPECT_NE((result.out + result.err).find(shown), std::string::npos)
                << shown << " in " << security::visible(result.out + result.err);
        }
        for (const std::string& secret : {GT, GH}) {
            EXPECT_EQ(result.out.find(secret), std::string::npos) << security::visible(result.out);
            EXPECT_EQ(result.err.find(secret), std::string::npos) << security::visible(result.err);
        }
    }
    // Every reply run's requests, and the refused token's one: "later" never left.
    EXPECT_EQ(gitea.migration_count(), replied.size() + 1);
    expect_tokens_delivered(gitea.migrations(), GT, GH);
}

TEST(Secrets, quoted_back_by_the_server_are_hidden_in_the_log_the_summary_the_report_and_dry_run) {
    // Gitea quotes clone addresses and tokens in its messages; every secret of the run comes
    // back here in some reply: both tokens, passwords of entries as written and decoded.
    const std::string password = "hunter2";
    const std::string encoded = "s%40fe%2Fpw";
    const std::string decoded = "s@fe/pw";
    const testsupport::TempDir dir;
    testsupport::FakeGiteaOptions gitea_options;
    gitea_options.token = GT;
    testsupport::FakeGitea gitea(gitea_options);
    gitea.start();
    const auto error_body = [&](const std::string& message) { return gitea.error_body(message); };
    const std::string ssh_url = "ssh://bob:" + password + "@127.0.0.1/o/echo-password";
    const std::string encoded_url = "https://carol:" + encoded + "@127.0.0.1/o/echo-encoded";
    gitea.script("echo-tokens", {{.status = 422,
                                  .body = error_body("Authentication failed: token " + GT +
                                                     ", clone password " + GH + ".")}});
    gitea.script("echo-password",
                 {{.status = 422,
                   .body = error_body("migration/cloning from '" + ssh_url + "' is not allowed")}});
    gitea.script("echo-encoded", {{.status = 500,
                                   .body = error_body("Migration failed: clone " + encoded_url +
                                                      " as carol:" + decoded + ".")}});
    gitea.script("echo-created",
                 {{.status = 201, .body = R"({"full_name":"ferolan/)" + GH + R"("})"}});
    // Last, with one worker: the refusal stops the run, and the entry after it (a GitHub token
    // as its user name) is listed as not started.
    gitea.script("echo-refused",
                 {{.status = 401, .body = error_body("token " + GT + " is not valid")}});
    const Strings urls = {security::clone_url("echo-tokens"),
                          ssh_url,
                          encoded_url,
                          security::clone_url("echo-created"),
                          security::clone_url("echo-refused"),
                          "https://" + GH + "@127.0.0.1/o/later"};
    const Strings arguments = testsupport::RunArguments(gitea.base_url(), GT)
                                  .github_token(GH)
                                  .jobs(1)
                                  .report("report.jsonl")
                                  .urls(urls)
                                  .argv();
    Strings dry_arguments = arguments;
    dry_arguments.emplace_back("--dry-run");

    const testsupport::RunResult run =
        testsupport::run_process(arguments, testsupport::run_options(dir.path()));
    const testsupport::RunResult dry_run =
        testsupport::run_process(dry_arguments, testsupport::run_options(dir.path()));

    EXPECT_EQ(run.exit_code, 1) << run.describe();
    EXPECT_EQ(dry_run.exit_code, 0) << dry_run.describe();
    const std::string report = testsupport::read_file(dir.path() / "report.jsonl");
    const std::vector<std::pair<std::string, std::string>> outputs = {
        {"log", run.out},
        {"summary", run.err},
        {"report", report},
        {"dry run", dry_run.out},
        {"dry run warnings", dry_run.err}};
    // Each reply took its path, and the secrets in it are shown as "***".
    const Strings shown_texts = {"Authentication failed: token ***, clone password ***.",
                                 "cloning from 'ssh://bob:***@",
                                 "clone https://carol:***@127.0.0.1/o/echo-encoded as carol:***.",
                                 testsupport::created_record("ferolan/***"),
                                 "Gitea refused the token: token *** is not valid",
                                 "not started https://***@127.0.0.1/o/later",
                                 "https://***@127.0.0.1/o/later -> "};
    for (const std::string& shown : shown_texts) {
        EXPECT_NE((run.out + run.err + dry_run.out).find(shown), std::string::npos)
            << shown << " in " << security::visible(run.out + run.err + dry_run.out);
    }
    EXPECT_EQ(gitea.migration_count(), 5U);
    for (const auto& [what, text] : outputs) {
        for (const std::string& secret : {GT, GH, password, encoded, decoded}) {
            EXPECT_EQ(text.find(secret), std::string::npos)
                << secret << " in the " << what << ": " << security::visible(text);
        }
    }
}

} // namespace

// SPDX-License-Identifier: MIT
#pragma once

// check_destination_first and act_on_destination: the check of the token and the owner before
// the first migration, and what a real run does with its verdict.

#include "core/argument_parser.hpp"
#include "core/gitea/destination_check.hpp"
#include "core/repo_creator.hpp"
#include "core/report/secret_hider.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// What the check leaves for the rest of the run.
struct DestinationFindings {
    DestinationCheck::Verdict verdict = DestinationCheck::Verdict::skipped;
    // The token's user, the owner of the mirrors without -g, whenever the server said it.
    std::optional<std::string> token_login;
    // What the run says of the check, secrets hidden, on one line without "ferolan: …": the
    // error that ends a real run (a refusal, a server out of reach) or why nothing was checked.
    // Nothing when ready.
    std::optional<std::string> said;
    // The owners asked for, each once, and those Gitea lacks among them, which --create-owners
    // creates (the verdict is then ready).
    std::vector<std::string> owners{};
    std::vector<std::string> missing_owners{};
};

// How long a real run tries a server that no request reaches: --wait, at most
// UNREACHABLE_RETRY_TIME.
[[nodiscard]] std::chrono::milliseconds unreachable_retry_time(const Options& options);

// What the run says on standard error, at once, when a request finds `server` (as a record
// shows it) out of reach and is to be tried again for `retry_time`: "cannot reach URL: REASON;
// trying again for up to N s", without "ferolan: ". Said once per step, not once per try.
[[nodiscard]] std::string retrying_notice(std::string_view server, std::string_view reason,
                                          std::chrono::milliseconds retry_time);

// Asks the server of `creator` whether it takes the token and knows each of `owners` (the run's,
// see run_owners), trying a server out of reach again for `retry_time`, which it says at once on
// standard error (retrying_notice); its pauses are plain sleeps, so a signal ends the run then as
// it does anywhere before the migrations. With --create-owners, owners Gitea lacks leave the
// verdict ready, to be created. Never throws FatalError: a dry run only shows it.
[[nodiscard]] DestinationFindings check_destination_first(const RepositoryCreator& creator,
                                                          const Options& options,
                                                          const SecretHider& secrets,
                                                          std::chrono::milliseconds retry_time,
                                                          const std::vector<std::string>& owners);

// A real run's answer to the findings: throws FatalError (status 1) for a refused token, a
// missing owner or a server out of reach, says once on standard error that nothing was
// checked, and goes on otherwise.
void act_on_destination(const DestinationFindings& findings);

} // namespace core

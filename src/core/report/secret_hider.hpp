// SPDX-License-Identifier: MIT
#pragma once

// SecretHider and run_secrets: the run's tokens and URL passwords shown as "***" in every text
// ferolan writes.

#include "core/outcome/outcome.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Shows every secret of a run as "***" in any text that is to be written: a log record, the
// summary, the report, the dry run. A secret is hidden in each form a server's text may quote it
// in: as it is, escaped as a log record shows it, and inside a JSON string (also with Go's
// escaping of '&', '<' and '>', as Gitea writes its error bodies). Where secrets overlap or one
// holds another, the whole stretch they cover becomes one "***". Empty secrets are ignored.
// Read-only once made, so any thread may use it.
class SecretHider {
public:
    // Hides nothing.
    SecretHider() = default;
    explicit SecretHider(const std::vector<std::string>& secrets);

    // `text` with every form of every secret shown as "***".
    [[nodiscard]] std::string hide(std::string_view text) const;

    // `text` as a one-line record shows it: every secret hidden, then control characters
    // escaped.
    [[nodiscard]] std::string shown(std::string_view text) const;
    // A URL as a one-line record shows it: its password and every secret hidden, then escaped.
    [[nodiscard]] std::string shown_url(std::string_view url) const;

    // A new outcome with every text of `outcome` hidden (with_texts_shown). Never throws: when
    // even that cannot be done (memory ran out), an outcome of the same kind, status and
    // refusal without any text, marked out of memory, which is not logged.
    [[nodiscard]] Outcome hide(Outcome outcome) const noexcept;

private:
    void add_form(std::string form);

    // The forms to hide, by length, the longest first.
    std::map<std::size_t, std::set<std::string, std::less<>>, std::greater<>> forms_;
    // Whether some form starts with the byte: most places of a text are passed over on it.
    std::array<bool, 256> first_bytes_{};
};

// The secrets of a run: `tokens` (every value given for the Gitea and the GitHub token) and the
// password of every URL of `entries`, as written there and percent-decoded.
[[nodiscard]] SecretHider run_secrets(const std::vector<std::string>& tokens,
                                      const std::vector<std::string>& entries);

// The same from the URL passwords of the entries, collected by the caller: a run's list is not
// copied into strings for them.
[[nodiscard]] SecretHider run_secrets_from_passwords(const std::vector<std::string>& tokens,
                                                     const std::set<std::string_view>& passwords);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// parse_account_address and check_account_shape: an --account or --starred value given as an
// account's web address on a forge, read into its server and path.

#include "core/forges/forge_kind.hpp"
#include "core/net/web_address.hpp"
#include "core/util/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace core {

// An account given by the address of its page on a forge.
struct AccountAddress {
    // The server and the account's path on it, a trailing ".git" dropped.
    WebAddress web;
    // The kind of forge its host is known to run, when it is one of known_forge's.
    std::optional<ForgeKind> known;

    // The path as given without the host: "acme/tools".
    [[nodiscard]] std::string path() const;
};

// Which option names the account.
enum class AccountRole {
    // --account: whose repositories are listed.
    owner,
    // --starred: whose stars are listed.
    starring,
};

// Whether an --account or --starred value is an address (else it is a GitHub name).
[[nodiscard]] bool is_account_address(std::string_view value);

// The account `text` names: an https:// address (http:// only for this machine, as for
// --api) of a path of at least one segment, each starting with a letter, a digit or '_'. The
// error, for a usage error, says why it cannot be used and never shows a password.
[[nodiscard]] Result<AccountAddress> parse_account_address(std::string_view text);

// Whether a forge of `kind` can hold an account at `address` in `role`: only GitLab's groups
// nest; an account elsewhere, and a user whose stars are listed, is one name.
[[nodiscard]] Result<void> check_account_shape(ForgeKind kind, const AccountAddress& address,
                                               AccountRole role);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// same_source: whether two clone addresses name the same repository as a user reads them, so
// that a mirror Gitea holds can be told from another repository of the same name.

#include <string_view>

namespace core {

// Scheme and host compared ignoring case, credentials ignored, the scheme's default port the
// same as none (80, 443, 9418 for git, 22 for ssh), a trailing ".git" or "/" ignored; the path
// otherwise exact, as servers may tell case apart. An address without a scheme is compared the
// same way as a whole.
[[nodiscard]] bool same_source(std::string_view a, std::string_view b);

} // namespace core

// SPDX-License-Identifier: MIT
#pragma once

// gitea_message: why Gitea says it did not do what it was asked, from the body of its reply.

#include <optional>
#include <string>
#include <string_view>

namespace core {

// The `message` of a Gitea error body (`{"message":"…","url":"…"}`), raw text; nothing when the
// body is no JSON object or has no string `message`.
[[nodiscard]] std::optional<std::string> gitea_message(std::string_view body);

} // namespace core

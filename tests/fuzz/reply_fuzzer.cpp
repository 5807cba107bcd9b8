// SPDX-License-Identifier: MIT
// Fuzzes the judging of a server's reply and the escaping of the server's text: whatever the
// status and body, the verdict is one record that starts as the log expects, counts as created
// only for a 201, and holds no control character a terminal would obey and no line break.

#include "core/repo_creator.hpp"
#include "core/util/text.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Statuses that take different paths: success, the other 2xx, redirects, client and server
// errors, and one outside HTTP's range.
constexpr std::array<long, 8> STATUSES = {201, 200, 204, 302, 404, 422, 503, 999};

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// No C0 control other than tab (so no line break either), no DEL, no C1 control, and valid UTF-8.
bool safe_for_a_terminal(std::string_view text) {
    if (!core::is_valid_utf8(text)) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            return false;
        }
        // C1 controls U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (byte == 0xc2 && i + 1 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::string escaped = core::escape_control_characters(body);
    check(safe_for_a_terminal(escaped));
    // Escaped text has nothing left to escape.
    check(core::escape_control_characters(escaped) == escaped);

    const core::Reply reply{STATUSES[data[0] % STATUSES.size()], std::string(body)};
    const core::Outcome verdict = core::judge_reply("u", "fuzzed-repository", reply);
    const bool created = verdict.judgement.kind == core::OutcomeKind::created;
    check(safe_for_a_terminal(verdict.record));
    check(!created || reply.status_code == 201);
    check(verdict.judgement.status == reply.status_code);
    if (created) {
        check(verdict.record.starts_with("Repository ") &&
              verdict.record.ends_with(" has been created"));
    } else if (reply.status_code == 201) {
        check(verdict.record.starts_with("Repository fuzzed-repository may have been created, "
                                         "but the reply "));
    } else {
        check(verdict.record.starts_with("Cant create fuzzed-repository project. Status code: " +
                                         std::to_string(reply.status_code) + ". Reason: "));
    }
    return 0;
}

// SPDX-License-Identifier: MIT
#include "core/forges/forge_kind.hpp"

#include <array>
#include <utility>

namespace core {

std::string_view forge_name(ForgeKind kind) {
    switch (kind) {
    case ForgeKind::github:
        return "GitHub";
    case ForgeKind::github_enterprise:
        return "GitHub Enterprise";
    case ForgeKind::gitlab:
        return "GitLab";
    case ForgeKind::gitea:
        return "Gitea";
    case ForgeKind::forgejo:
        break;
    }
    return "Forgejo";
}

std::optional<ForgeKind> known_forge(std::string_view host) {
    static constexpr std::array<std::pair<std::string_view, ForgeKind>, 4> KNOWN = {{
        {"github.com", ForgeKind::github},
        {"gitlab.com", ForgeKind::gitlab},
        {"codeberg.org", ForgeKind::forgejo},
        {"gitea.com", ForgeKind::gitea},
    }};
    for (const auto& [known_host, kind] : KNOWN) {
        if (host == known_host) {
            return kind;
        }
    }
    return std::nullopt;
}

} // namespace core

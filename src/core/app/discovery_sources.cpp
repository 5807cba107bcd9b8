// SPDX-License-Identifier: MIT
#include "core/app/discovery_sources.hpp"

#include "core/app/diagnostics.hpp"
#include "core/forges/forge_probe.hpp"
#include "core/net/url_origin.hpp"
#include "core/util/fatal_error.hpp"
#include "core/util/text.hpp"

#include <map>

#include <fmt/format.h>

namespace core {
namespace {

// Turns each --account and --starred value into a record of its role, forge and path, with the
// server's origin and host when the kind is not ForgeKind::github. discovery_sources passes the
// values one by one through source_of, which parses an address, settles its forge and checks its
// path against that forge. One Probes object spans both loops, so an answer got for one value
// serves later ones on the same origin. A value that fails a step ends the run by FatalError, with
// no partial list returned.
constexpr int USAGE_ERROR = 2;

// Ends the run as a usage error of the option of `role` about `value`: the usage, then the
// line main writes.
[[noreturn]] void refuse_value(AccountRole role, std::string_view value, std::string_view why) {
    // A default StandardError writes and flushes at once, so the usage is out before the exception
    // unwinds.
    StandardError().write(create_parser().usage());
    throw FatalError(fmt::format("argument --{}: '{}': {}",
                                 role == AccountRole::owner ? "account" : "starred",
                                 escape_control_characters(shown_url(value)), why),
                     USAGE_ERROR);
}

// The forges of the servers asked so far, each asked once.
class Probes {
public:
    Probes(const HttpTransport& transport, const Options& options)
        : transport_(transport), options_(options) {}

    // Tries the address itself, then an earlier answer, and only then sends a request; `role` and
    // `value` serve just to word a refusal.
    ForgeKind kind_of(const AccountAddress& address, AccountRole role, std::string_view value) {
        if (address.known) {
            return *address.known;
        }
        const std::string origin = address.web.origin();
        if (const auto asked = kinds_.find(origin); asked != kinds_.end()) {
            return asked->second;
        }
        // Looked up by host alone, so servers on two ports of one host are probed with the same
        // token.
        const std::string* token = options_.host_tokens.find(address.web.host);
        auto probed =
            probe_forge(transport_, origin,
                        token != nullptr ? std::optional<std::string>(*token) : std::nullopt);
        if (!probed) {
            // A server that answered but was not recognised makes the value wrong, hence the usage
            // error; one that gave no answer falls through to the throw below.
            if (probed.error().answered) {
                refuse_value(role, value, probed.error().message);
            }
            throw FatalError(fmt::format("cannot tell which forge {} runs: {}; nothing was sent "
                                         "to Gitea",
                                         address.web.host, probed.error().message));
        }
        const ProbedForge& forge = *probed;
        StandardError().notice(fmt::format("{} runs {}{}", address.web.host, forge_name(forge.kind),
                                           forge.version.empty() ? "" : " " + forge.version));
        // Failures need no entry, as both kinds have thrown by now.
        kinds_.emplace(origin, forge.kind);
        return forge.kind;
    }

private:
    const HttpTransport& transport_;
    const Options& options_;
    std::map<std::string, ForgeKind> kinds_;
};

DiscoverySource source_of(std::string_view value, AccountRole role, const Options& options,
                          Probes& probes) {
    if (!is_account_address(value)) {
        return {.role = role, .kind = ForgeKind::github, .path = std::string(value)};
    }
    auto parsed = parse_account_address(value);
    if (!parsed) {
        refuse_value(role, value, parsed.error().message);
    }
    const AccountAddress& address = *parsed;
    // An address on --api's own server is one of its accounts, read with -T as names are.
    const bool on_api = url_origin(address.web.origin()) == url_origin(options.discovery.api);
    // `on_api` is tested first so that --api's own server is neither probed nor announced.
    const ForgeKind kind = on_api ? ForgeKind::github : probes.kind_of(address, role, value);
    // The check depends on the kind, so it has to follow the probe.
    if (auto shape = check_account_shape(kind, address, role); !shape) {
        refuse_value(role, value, shape.error().message);
    }
    // github.com's accounts are GitHub's own, read at --api's address as names are.
    if (kind == ForgeKind::github) {
        // Gathering lists this kind at options.discovery.api, so origin and host stay empty.
        return {.role = role, .kind = kind, .path = address.path()};
    }
    // Gathering later keys its forge clients by origin, and picks the token by host.
    return {.role = role,
            .kind = kind,
            .path = address.path(),
            .origin = address.web.origin(),
            .host = address.web.host};
}

} // namespace

std::vector<DiscoverySource> discovery_sources(const HttpTransport& transport,
                                               const Options& options) {
    Probes probes(transport, options);
    std::vector<DiscoverySource> sources;
    sources.reserve(options.discovery.accounts.size() + options.discovery.starred.size());
    // The order matters: Gathering refers to sources by their position here and fills the mirror
    // list in that order.
    for (const std::string& account : options.discovery.accounts) {
        sources.push_back(source_of(account, AccountRole::owner, options, probes));
    }
    for (const std::string& user : options.discovery.starred) {
        sources.push_back(source_of(user, AccountRole::starring, options, probes));
    }
    return sources;
}

} // namespace core

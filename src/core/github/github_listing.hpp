// SPDX-License-Identifier: MIT
#pragma once

// parse_repository_page, next_page_link and last_page_link: one page of a GitHub listing read
// into DiscoveredRepository values, and where the listing goes on and ends.

#include "core/util/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace core {

// What discovery needs of one repository in a GitHub listing.
struct DiscoveredRepository {
    std::string name;
    std::string full_name;
    std::string clone_url;
    bool is_private = false;
    bool fork = false;
    bool archived = false;
    // Empty when GitHub gives none (null, absent or empty).
    std::string description{};
    // The account it was found under, as given on the command line and without the forge's
    // host: the --account's path on its forge ("octo", "acme/tools"), or the --starred user.
    std::string account{};
};

// The repositories of one page of a GitHub listing (a JSON array of repository objects), in
// its order. Each needs a `name` and an http(s) `clone_url`; `private`, `fork` and `archived`
// are booleans when present, `description` a string when it is one. Members discovery does not
// use are ignored. The error says why
// the page cannot be used.
[[nodiscard]] Result<std::vector<DiscoveredRepository>>
parse_repository_page(std::string_view body);

// Reads one repository object (a JSON object) of a forge's listing, or says why it cannot.
using ReadListedRepository = std::function<Result<DiscoveredRepository>(const nlohmann::json&)>;

// The repositories of one page of any forge's listing, a JSON array of objects each read by
// `read`, in its order; the error says why the page cannot be used.
[[nodiscard]] Result<std::vector<DiscoveredRepository>>
parse_listing_page(std::string_view body, const ReadListedRepository& read);

// Whether the name and clone address read from a listing (under `name_key` and `clone_key`)
// are safe to use: the address an http(s) one, neither holding a space or a control
// character. The error names the key at fault.
[[nodiscard]] Result<void> check_listed_names(const DiscoveredRepository& repository,
                                              const char* name_key, const char* clone_key);

// The address of the next page named by a `Link` reply header (`<URL>; rel="next"`), or
// nothing on the last page.
[[nodiscard]] std::optional<std::string> next_page_link(std::string_view link_header);

// The address of the link of `relation` ("next", "last") in a `Link` reply header, if any.
[[nodiscard]] std::optional<std::string> linked_page(std::string_view link_header,
                                                     std::string_view relation);

// The address of the last page named by a `Link` reply header (`<URL>; rel="last"`), or
// nothing when the header names none (on the last page, or a listing that does not say).
[[nodiscard]] std::optional<std::string> last_page_link(std::string_view link_header);

} // namespace core

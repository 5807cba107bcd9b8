// SPDX-License-Identifier: MIT
#include "tests/support/expected_records.hpp"

namespace testsupport {

// Builds the log texts by plain concatenation: each argument is copied into the result, so the
// views need to live only as long as the call.
std::string created_record(std::string_view full_name) {
    return "Repository " + std::string(full_name) + " has been created";
}

// With the reason left out, status 409 gives a text that ends in "409. Reason: ".
std::string cant_create_record(std::string_view name, int status, std::string_view reason) {
    return "Cant create " + std::string(name) + " project. Status code: " + std::to_string(status) +
           ". Reason: " + std::string(reason);
}

std::string unreadable_reply_record_start(std::string_view name) {
    return "Repository " + std::string(name) + " may have been created, but the reply ";
}

std::string connection_failure_record(std::string_view url, std::string_view reason) {
    return std::string(CONNECTION_FAILURE_HEAD) + std::string(url) + "\n" + std::string(reason);
}

} // namespace testsupport

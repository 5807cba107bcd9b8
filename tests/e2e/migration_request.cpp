// SPDX-License-Identifier: MIT
#include "tests/e2e/migration_request.hpp"

#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace e2e {
namespace {

using Json = nlohmann::json;

// Records top-level member names; everything else in the document is only walked through.
class MemberNameCollector final : public nlohmann::json_sax<Json> {
public:
    // Filled in the order the parser meets the keys, with repeats. Parsing into a Json value would
    // lose both, because its objects sort their keys and hold one value per key.
    std::vector<std::string> names;
    bool top_is_object = false;

    bool null() override { return true; }
    bool boolean(bool /*value*/) override { return true; }
    bool number_integer(number_integer_t /*value*/) override { return true; }
    bool number_unsigned(number_unsigned_t /*value*/) override { return true; }
    bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return true; }
    bool string(string_t& /*value*/) override { return true; }
    bool binary(binary_t& /*value*/) override { return true; }
    bool start_object(std::size_t /*elements*/) override {
        // Tested before the increment, so zero means that no container is open yet and this object
        // is the whole document.
        if (depth_ == 0) {
            top_is_object = true;
        }
        ++depth_;
        return true;
    }
    bool key(string_t& name) override {
        // Only keys of the outermost object arrive at depth 1. In {"a":{"b":1}} the key a is seen
        // at 1 and kept, while b is seen at 2 and skipped.
        if (depth_ == 1) {
            names.push_back(name);
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t /*elements*/) override {
        // Arrays have to count as well: in [{"a":1}] the key a then arrives at depth 2 and is not
        // taken for a top-level member.
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                     const nlohmann::detail::exception& /*error*/) override {
        // sax_parse hands this result to its caller, so returning true would make malformed text
        // look parsed.
        return false;
    }

private:
    // Number of objects and arrays open at the current point of the parse; each start handler must
    // be matched by its end handler.
    int depth_ = 0;
};

// JSON type names of the OpenAPI schema, by member, from MigrateRepoOptions.
struct MigrateSchema {
    std::map<std::string, std::string> types;
    std::vector<std::string> required;
};

const MigrateSchema& migrate_schema() {
    // Read on the first call and shared by later ones. If the lambda throws, the static stays
    // uninitialised and the next call tries again.
    static const MigrateSchema schema = [] {
        std::ifstream in(MIGRATE_API_JSON);
        // Opening a missing file does not throw by itself, so without this test the failure would
        // surface as a JSON parse error that names no path.
        if (!in) {
            throw std::runtime_error(std::string("cannot open ") + MIGRATE_API_JSON +
                                     " (set FEROLAN_MIGRATE_API_JSON to Gitea's API extract)");
        }
        const Json api = Json::parse(in);
        const Json& options = api.at("definitions").at("MigrateRepoOptions");
        MigrateSchema loaded;
        // The at() calls throw on a missing key, so an extract without the definition, or a
        // property without a "type", stops the check instead of loosening it.
        for (const auto& [name, property] : options.at("properties").items()) {
            loaded.types[name] = property.at("type").get<std::string>();
        }
        loaded.required = options.at("required").get<std::vector<std::string>>();
        return loaded;
    }();
    return schema;
}

// Maps a schema type name to the matching test on the parsed value. A type name outside these
// three is false for every value, so a member of such a type is reported as a mismatch.
bool has_schema_type(const Json& value, const std::string& type) {
    if (type == "string") {
        return value.is_string();
    }
    if (type == "boolean") {
        return value.is_boolean();
    }
    if (type == "integer") {
        // True for signed and unsigned integers but not for floating-point numbers: 5 passes, 5.0
        // does not.
        return value.is_number_integer();
    }
    return false;
}

} // namespace

std::optional<std::vector<std::string>> member_names(std::string_view body) {
    MemberNameCollector collector;
    const bool parsed = Json::sax_parse(body.begin(), body.end(), &collector);
    // An empty body or text after the closing brace fails the parse, while [] parses but leaves
    // top_is_object false; each of them ends as nullopt.
    if (!parsed || !collector.top_is_object) {
        return std::nullopt;
    }
    return collector.names;
}

void expect_migration_request(const testsupport::RecordedRequest& request,
                              const ExpectedForm& expected) {
    SCOPED_TRACE("request body: " + request.body);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, expected.target);
    EXPECT_EQ(request.headers.count("Authorization"), 1U);
    EXPECT_EQ(request.header("Authorization"), "token " + expected.token);
    EXPECT_EQ(request.headers.count("Content-Type"), 1U);
    EXPECT_EQ(request.header("Content-Type"), "application/json");

    // The whole sequence is compared, so a missing, extra, repeated or moved member fails. With
    // both an owner and an auth token expected, nine names must appear, those two last.
    std::vector<std::string> order = {"repo_name", "wiki", "private",   "mirror_interval",
                                      "mirror",    "lfs",  "clone_addr"};
    if (expected.repo_owner) {
        order.emplace_back("repo_owner");
    }
    if (expected.auth_token) {
        order.emplace_back("auth_token");
    }
    EXPECT_EQ(member_names(request.body), order);

    // The lines below dereference the optional and look members up by name, so the function
    // returns here when there is no parsed body.
    ASSERT_TRUE(request.json.has_value());
    const Json& body = *request.json;
    ASSERT_TRUE(body.is_object());
    const MigrateSchema& schema = migrate_schema();
    for (const auto& [name, value] : body.items()) {
        const auto type = schema.types.find(name);
        if (type == schema.types.end()) {
            ADD_FAILURE() << "member " << name << " is not in MigrateRepoOptions";
        } else {
            EXPECT_TRUE(has_schema_type(value, type->second))
                << "member " << name << " is " << value.type_name() << ", not " << type->second;
        }
    }
    // The loop above sees only members that are present; this one finds those the schema demands
    // and the body lacks.
    for (const std::string& name : schema.required) {
        EXPECT_TRUE(body.contains(name)) << "required member " << name << " is missing";
    }

    // The null default makes an absent member compare unequal to true, which is reported as a
    // failed expectation rather than thrown.
    EXPECT_EQ(body.value("wiki", Json()), true);
    EXPECT_EQ(body.value("private", Json()), expected.private_mirror);
    EXPECT_EQ(body.value("mirror", Json()), true);
    EXPECT_EQ(body.value("lfs", Json()), true);
    const std::string interval = body.value("mirror_interval", std::string());
    std::smatch hours;
    // A chosen interval must match to the letter. Otherwise the text needs exactly three digits of
    // hours, which also keeps stoi from overflowing: 119h0m0s fits the pattern but fails the lower
    // bound, and 72h0m0s goes straight to the failure below.
    if (expected.mirror_interval) {
        EXPECT_EQ(interval, *expected.mirror_interval);
    } else if (std::regex_match(interval, hours, std::regex("([0-9]{3})h0m0s"))) {
        EXPECT_GE(std::stoi(hours[1].str()), 120) << interval;
        EXPECT_LE(std::stoi(hours[1].str()), 580) << interval;
    } else {
        ADD_FAILURE() << "mirror_interval " << interval << " is not \"<hours>h0m0s\"";
    }
    // Comparing optionals checks both directions: a member that was not expected fails just as a
    // missing or different one does.
    EXPECT_EQ(body.contains("repo_owner") ? std::optional(body["repo_owner"].get<std::string>())
                                          : std::nullopt,
              expected.repo_owner);
    EXPECT_EQ(body.contains("auth_token") ? std::optional(body["auth_token"].get<std::string>())
                                          : std::nullopt,
              expected.auth_token);
}

} // namespace e2e

// SPDX-License-Identifier: MIT
#include "tests/support/fake_gitea.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <limits>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <variant>

#include <httplib.h>
#include <openssl/ssl.h>

namespace testsupport {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::string_view kJsonType = "application/json;charset=utf-8";
constexpr std::string_view kMigratePath = "/api/v1/repos/migrate";
constexpr std::size_t kNoIndex = std::numeric_limits<std::size_t>::max();

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string to_lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Standard base64 (for Basic credentials); stops at the first character outside the alphabet.
std::string base64_decode(std::string_view in) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : in) {
        const auto pos = alphabet.find(c);
        if (pos == std::string_view::npos) {
            break;
        }
        buffer = (buffer << 6) | static_cast<unsigned>(pos);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xffU);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Go's time.ParseDuration and Duration.String: the server parses mirror_interval with the former
// and reports it with the latter, so "8h" comes back as "8h0m0s".

constexpr std::uint64_t kMaxDuration = std::uint64_t{1} << 63;

std::string go_quote(std::string_view s) {
    // Appended piece by piece: g++ 12 at -O2 warns falsely (-Wrestrict) about operator+ here.
    std::string quoted;
    quoted.reserve(s.size() + 2);
    quoted.push_back('"');
    quoted.append(s);
    quoted.push_back('"');
    return quoted;
}

std::variant<std::int64_t, std::string> parse_go_duration(std::string_view orig) {
    const std::string invalid = "time: invalid duration " + go_quote(orig);
    std::string_view s = orig;
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s == "0") {
        return std::int64_t{0};
    }
    if (s.empty()) {
        return invalid;
    }
    std::uint64_t total = 0;
    while (!s.empty()) {
        if (!(s[0] == '.' || is_digit(s[0]))) {
            return invalid;
        }
        std::uint64_t whole = 0;
        std::size_t i = 0;
        for (; i < s.size() && is_digit(s[i]); ++i) {
            if (whole > kMaxDuration / 10) {
                return invalid;
            }
            whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
            if (whole > kMaxDuration) {
                return invalid;
            }
        }
        const bool has_whole = i > 0;
        s.remove_prefix(i);
        std::uint64_t fraction = 0;
        double scale = 1;
        bool has_fraction = false;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            std::size_t j = 0;
            bool saturated = false;
            for (; j < s.size() && is_digit(s[j]); ++j) {
                if (saturated || fraction > (kMaxDuration - 1) / 10) {
                    saturated = true; // further digits are below the precision kept
                    continue;
                }
                fraction = fraction * 10 + static_cast<std::uint64_t>(s[j] - '0');
                scale *= 10;
            }
            has_fraction = j > 0;
            s.remove_prefix(j);
        }
        if (!has_whole && !has_fraction) {
            return invalid;
        }
        std::size_t k = 0;
        while (k < s.size() && s[k] != '.' && !is_digit(s[k])) {
            ++k;
        }
        if (k == 0) {
            return "time: missing unit in duration " + go_quote(orig);
        }
        const std::string_view unit_name = s.substr(0, k);
        s.remove_prefix(k);
        static const std::array<std::pair<std::string_view, std::uint64_t>, 8> units = {{
            {"ns", 1},
            {"us", 1'000},
            {"\xc2\xb5s", 1'000}, // U+00B5 micro sign
            {"\xce\xbcs", 1'000}, // U+03BC Greek mu
            {"ms", 1'000'000},
            {"s", 1'000'000'000},
            {"m", 60'000'000'000},
            {"h", 3'600'000'000'000},
        }};
        const auto unit = std::find_if(units.begin(), units.end(),
                                       [&](const auto& u) { return u.first == unit_name; });
        if (unit == units.end()) {
            return "time: unknown unit " + go_quote(unit_name) + " in duration " + go_quote(orig);
        }
        if (whole > kMaxDuration / unit->second) {
            return invalid;
        }
        whole *= unit->second;
        if (fraction > 0) {
            whole += static_cast<std::uint64_t>(static_cast<double>(fraction) *
                                                (static_cast<double>(unit->second) / scale));
            if (whole > kMaxDuration) {
                return invalid;
            }
        }
        total += whole;
        if (total > kMaxDuration) {
            return invalid;
        }
    }
    if (negative) {
        // Two's complement: the magnitude 2^63 maps to INT64_MIN without overflow.
        return static_cast<std::int64_t>(std::uint64_t{0} - total);
    }
    if (total > kMaxDuration - 1) {
        return invalid;
    }
    return static_cast<std::int64_t>(total);
}

std::string format_go_duration(std::int64_t d) {
    if (d == 0) {
        return "0s";
    }
    const bool negative = d < 0;
    std::uint64_t u = static_cast<std::uint64_t>(d);
    if (negative) {
        u = std::uint64_t{0} - u; // the magnitude, also for INT64_MIN
    }
    // Splits off `digits` decimal places, trailing zeros dropped, as Go's fmtFrac does.
    auto split_fraction = [](std::uint64_t v, int digits, std::string& fraction) {
        bool any = false;
        for (int i = 0; i < digits; ++i) {
            const char digit = static_cast<char>('0' + v % 10);
            any = any || digit != '0';
            if (any) {
                fraction.insert(fraction.begin(), digit);
            }
            v /= 10;
        }
        if (any) {
            fraction.insert(fraction.begin(), '.');
        }
        return v;
    };
    std::string out;
    if (u < 1'000'000'000) {
        if (u < 1'000) {
            out = std::to_string(u) + "ns";
        } else {
            const bool micro = u < 1'000'000;
            std::string fraction;
            const std::uint64_t w = split_fraction(u, micro ? 3 : 6, fraction);
            out = std::to_string(w) + fraction + (micro ? "\xc2\xb5s" : "ms");
        }
    } else {
        std::string fraction;
        std::uint64_t w = split_fraction(u, 9, fraction);
        out = std::to_string(w % 60) + fraction + "s";
        w /= 60;
        if (w > 0) {
            out = std::to_string(w % 60) + "m" + out;
            w /= 60;
            if (w > 0) {
                out = std::to_string(w) + "h" + out;
            }
        }
    }
    return negative ? "-" + out : out;
}

// ---------------------------------------------------------------------------------------------
// JSON the way the server's Go encoder writes it: compact, HTML characters escaped, invalid
// UTF-8 replaced, one line feed at the end.

std::string go_json(const Json& value) {
    const std::string raw = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(raw.size() + 1);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xe2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
                   (raw[i + 2] == '\xa8' || raw[i + 2] == '\xa9')) {
            out += raw[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    out += '\n';
    return out;
}

std::string iso_time(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    std::array<char, 32> buf{};
    std::strftime(buf.data(), buf.size(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf.data();
}

// ---------------------------------------------------------------------------------------------
// Binding of the request body to MigrateRepoOptions, with the server's error texts.

struct MigrateForm {
    std::string clone_addr;
    std::string auth_username;
    std::string auth_password;
    std::string auth_token;
    std::string repo_name;
    std::string repo_owner;
    std::string mirror_interval;
    std::string description;
    std::string service;
    std::int64_t uid = 0;
    bool mirror = false;
    bool is_private = false;
};

enum class FieldType { String, Bool, Int64 };

struct FieldInfo {
    std::string_view json_name;
    std::string_view form_name; // the Go field name mapped to snake case by the form binder
    FieldType type;
};

constexpr std::array<FieldInfo, 20> kFields = {{
    {"clone_addr", "clone_addr", FieldType::String},
    {"auth_username", "auth_username", FieldType::String},
    {"auth_password", "auth_password", FieldType::String},
    {"auth_token", "auth_token", FieldType::String},
    {"uid", "repo_owner_i_d", FieldType::Int64},
    {"repo_owner", "repo_owner", FieldType::String},
    {"repo_name", "repo_name", FieldType::String},
    {"mirror", "mirror", FieldType::Bool},
    {"lfs", "l_f_s", FieldType::Bool},
    {"lfs_endpoint", "l_f_s_endpoint", FieldType::String},
    {"private", "private", FieldType::Bool},
    {"description", "description", FieldType::String},
    {"wiki", "wiki", FieldType::Bool},
    {"milestones", "milestones", FieldType::Bool},
    {"labels", "labels", FieldType::Bool},
    {"issues", "issues", FieldType::Bool},
    {"pull_requests", "pull_requests", FieldType::Bool},
    {"releases", "releases", FieldType::Bool},
    {"mirror_interval", "mirror_interval", FieldType::String},
    {"service", "service", FieldType::String},
}};

void store_string(MigrateForm& form, std::string_view name, std::string value) {
    if (name == "clone_addr") {
        form.clone_addr = std::move(value);
    } else if (name == "auth_username") {
        form.auth_username = std::move(value);
    } else if (name == "auth_password") {
        form.auth_password = std::move(value);
    } else if (name == "auth_token") {
        form.auth_token = std::move(value);
    } else if (name == "repo_owner") {
        form.repo_owner = std::move(value);
    } else if (name == "repo_name") {
        form.repo_name = std::move(value);
    } else if (name == "mirror_interval") {
        form.mirror_interval = std::move(value);
    } else if (name == "description") {
        form.description = std::move(value);
    } else if (name == "service") {
        form.service = std::move(value);
    }
}

void store_bool(MigrateForm& form, std::string_view name, bool value) {
    if (name == "mirror") {
        form.mirror = value;
    } else if (name == "private") {
        form.is_private = value;
    }
}

std::string go_json_kind(const Json& v) {
    if (v.is_string()) {
        return "string";
    }
    if (v.is_boolean()) {
        return "bool";
    }
    if (v.is_number()) {
        return "number";
    }
    return v.is_array() ? "array" : "object";
}

std::string go_quote_char(char c) {
    if (c == '\'') {
        return "'\\''";
    }
    if (c >= 0x20 && c < 0x7f) {
        return std::string("'") + c + "'";
    }
    std::array<char, 8> buf{};
    std::snprintf(buf.data(), buf.size(), "'\\x%02x'", static_cast<unsigned char>(c));
    return buf.data();
}

// Decodes like Go's json.Decoder into the options struct: only the first JSON value counts,
// an empty body is no error, names match ignoring case, null leaves a member unset, and the
// first type mismatch is reported after the whole value was read.
std::variant<MigrateForm, std::string> bind_json(const std::string& body) {
    MigrateForm form;
    if (std::all_of(body.begin(), body.end(),
                    [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; })) {
        return form;
    }
    Json value;
    try {
        std::istringstream in(body);
        in >> value;
    } catch (const Json::parse_error& e) {
        if (e.byte == 0 || e.byte > body.size()) {
            return std::string("unexpected EOF");
        }
        return "invalid character " + go_quote_char(body[e.byte - 1]) +
               " looking for beginning of value";
    }
    if (value.is_null()) {
        return form;
    }
    if (!value.is_object()) {
        return "json: cannot unmarshal " + go_json_kind(value) +
               " into Go value of type structs.MigrateRepoOptions";
    }
    std::string first_error;
    for (const auto& [key, member] : value.items()) {
        const auto field = std::find_if(kFields.begin(), kFields.end(), [&](const FieldInfo& f) {
            return iequals(f.json_name, key);
        });
        if (field == kFields.end() || member.is_null()) {
            continue;
        }
        const auto mismatch = [&](const std::string& what, std::string_view go_type) {
            if (first_error.empty()) {
                first_error = "json: cannot unmarshal " + what +
                              " into Go struct field MigrateRepoOptions." +
                              std::string(field->json_name) + " of type " + std::string(go_type);
            }
        };
        switch (field->type) {
        case FieldType::String:
            if (member.is_string()) {
                store_string(form, field->json_name, member.get<std::string>());
            } else {
                mismatch(go_json_kind(member), "string");
            }
            break;
        case FieldType::Bool:
            if (member.is_boolean()) {
                store_bool(form, field->json_name, member.get<bool>());
            } else {
                mismatch(go_json_kind(member), "bool");
            }
            break;
        case FieldType::Int64:
            if (member.is_number_integer()) {
                form.uid = member.get<std::int64_t>();
            } else if (member.is_number()) {
                mismatch("number " + member.dump(), "int64");
            } else {
                mismatch(go_json_kind(member), "int64");
            }
            break;
        }
    }
    if (!first_error.empty()) {
        return first_error;
    }
    return form;
}

// Binds urlencoded or multipart form fields, which the server accepts as well.
std::variant<MigrateForm, std::string> bind_form(const httplib::Request& req) {
    MigrateForm form;
    for (const FieldInfo& field : kFields) {
        const std::string key(field.form_name);
        std::optional<std::string> value;
        if (req.has_param(key)) {
            value = req.get_param_value(key);
        } else if (req.has_file(key)) {
            value = req.get_file_value(key).content;
        }
        if (!value) {
            continue;
        }
        if (field.type == FieldType::String) {
            store_string(form, field.json_name, *value);
        } else if (field.type == FieldType::Bool) {
            static const std::set<std::string> truths = {"1",    "t",    "T", "TRUE",
                                                         "true", "True", "on"};
            static const std::set<std::string> lies = {"",      "0",     "f",    "F",
                                                       "FALSE", "false", "False"};
            if (!truths.count(*value) && !lies.count(*value)) {
                return "[" + key + "]: Value could not be parsed as boolean";
            }
            store_bool(form, field.json_name, truths.count(*value) > 0);
        } else {
            try {
                std::size_t used = 0;
                form.uid = std::stoll(*value, &used);
                if (used != value->size()) {
                    throw std::invalid_argument("trailing");
                }
            } catch (const std::exception&) {
                return "[" + key + "]: Value could not be parsed as integer";
            }
        }
    }
    return form;
}

// Field rules in struct order; only the first failure is reported.
std::optional<std::string> validate_fields(const MigrateForm& form) {
    if (form.clone_addr.empty()) {
        return "[CloneAddr]: Required";
    }
    if (form.repo_name.empty()) {
        return "[RepoName]: Required";
    }
    const bool alpha_dash_dot =
        std::all_of(form.repo_name.begin(), form.repo_name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
        });
    if (!alpha_dash_dot) {
        return "[RepoName]: AlphaDashDot";
    }
    if (form.repo_name.size() > 100) {
        return "[RepoName]: MaxSize";
    }
    return std::nullopt;
}

// The clone address checks the server makes before creating anything (it would also refuse
// private and loopback hosts; tests rely on this fake not doing so).
std::optional<std::string> check_clone_addr(std::string_view addr) {
    while (!addr.empty() && std::isspace(static_cast<unsigned char>(addr.front()))) {
        addr.remove_prefix(1);
    }
    std::string scheme;
    const auto colon = addr.find(':');
    if (colon != std::string_view::npos && colon > 0 &&
        std::isalpha(static_cast<unsigned char>(addr[0]))) {
        const std::string_view candidate = addr.substr(0, colon);
        if (std::all_of(candidate.begin(), candidate.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' ||
                       c == '.';
            })) {
            scheme = to_lower(candidate);
        }
    }
    if (scheme.empty()) {
        const std::string_view first_segment = addr.substr(0, addr.find('/'));
        if (first_segment.find(':') != std::string_view::npos) {
            return "migration/cloning from '" + std::string(addr) +
                   "' is not allowed: the provided url is invalid";
        }
        return "You are not allowed to import local repositories.";
    }
    if (scheme == "file") {
        return "You are not allowed to import local repositories.";
    }
    if (scheme != "http" && scheme != "https" && scheme != "git") {
        std::string_view rest = addr.substr(colon + 1);
        std::string host;
        if (rest.substr(0, 2) == "//") {
            rest.remove_prefix(2);
            std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
            if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
                authority.remove_prefix(at + 1);
            }
            host = std::string(authority);
        }
        return "migration/cloning from '" + host +
               "' is not allowed: the provided url protocol is not allowed";
    }
    return std::nullopt;
}

// The clone address as the server shows it back: without credentials.
std::string sanitized_url(const std::string& addr) {
    const auto scheme_end = addr.find("://");
    if (scheme_end == std::string::npos) {
        return addr;
    }
    const auto authority_start = scheme_end + 3;
    const auto authority_end = addr.find_first_of("/?#", authority_start);
    const auto at =
        addr.rfind('@', authority_end == std::string::npos ? addr.size() : authority_end);
    if (at == std::string::npos || at < authority_start) {
        return addr;
    }
    return addr.substr(0, authority_start) + addr.substr(at + 1);
}

// ---------------------------------------------------------------------------------------------
// Misbehaviours chosen by the repository name.

enum class Behaviour {
    Normal,
    Status,
    Slow,
    Stall,
    Drop,
    DropMid,
    Trickle,
    NotJson,
    Array,
    NoName,
    NullFull,
    EmptyFull,
    BadUtf8,
    Big,
    Hostile,
    HostileFail,
    Ok200,
};

struct Plan {
    Behaviour behaviour = Behaviour::Normal;
    int number = 0; // status code or milliseconds
};

// Reads the decimal number that follows `prefix` up to the next '-' or the end.
std::optional<int> number_after(std::string_view name, std::string_view prefix) {
    std::string_view rest = name.substr(prefix.size());
    rest = rest.substr(0, rest.find('-'));
    if (rest.empty() || rest.size() > 7 ||
        !std::all_of(rest.begin(), rest.end(), [](char c) { return is_digit(c); })) {
        return std::nullopt;
    }
    return std::stoi(std::string(rest));
}

Plan plan_for(std::string_view name) {
    static const std::array<std::pair<std::string_view, Behaviour>, 14> simple = {{
        {"stall-", Behaviour::Stall},
        {"drop-", Behaviour::Drop},
        {"dropmid-", Behaviour::DropMid},
        {"notjson-", Behaviour::NotJson},
        {"array-", Behaviour::Array},
        {"noname-", Behaviour::NoName},
        {"nullfull-", Behaviour::NullFull},
        {"emptyfull-", Behaviour::EmptyFull},
        {"badutf8-", Behaviour::BadUtf8},
        {"big-", Behaviour::Big},
        {"hostile-", Behaviour::Hostile},
        {"hostilefail-", Behaviour::HostileFail},
        {"ok200-", Behaviour::Ok200},
        {"", Behaviour::Normal},
    }};
    static const std::array<std::pair<std::string_view, Behaviour>, 3> numbered = {{
        {"status-", Behaviour::Status},
        {"slow-", Behaviour::Slow},
        {"trickle-", Behaviour::Trickle},
    }};
    for (const auto& [prefix, behaviour] : numbered) {
        if (name.substr(0, prefix.size()) == prefix) {
            const auto n = number_after(name, prefix);
            if (!n || (behaviour == Behaviour::Status && (*n < 200 || *n > 599))) {
                return {};
            }
            return {behaviour, *n};
        }
    }
    for (const auto& [prefix, behaviour] : simple) {
        if (name.substr(0, prefix.size()) == prefix) {
            return {behaviour, 0};
        }
    }
    return {};
}

// What the handler sends once it has decided.
struct Reply {
    enum class Kind { Send, Drop, Stall, DropMid, Trickle };
    Kind kind = Kind::Send;
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Slow replies wait this long first; trickled ones wait this long between pieces.
    std::chrono::milliseconds delay{0};
};

// The request the current worker thread is handling: handler and logger of one request run on
// the same thread, which is how the logger finds the record the handler opened.
struct CurrentRequest {
    const void* server = nullptr;
    bool stamped = false;
    Timestamp arrived;
    std::size_t index = kNoIndex;
    bool dropped = false;
};
thread_local CurrentRequest tl_current;

bool endpoint_of(int fd, bool peer, std::string& addr, int& port) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    auto* sa = reinterpret_cast<sockaddr*>(&ss);
    if ((peer ? ::getpeername(fd, sa, &len) : ::getsockname(fd, sa, &len)) != 0) {
        return false;
    }
    std::array<char, INET6_ADDRSTRLEN> buf{};
    if (ss.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
        ::inet_ntop(AF_INET, &in->sin_addr, buf.data(), buf.size());
        port = ntohs(in->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, buf.data(), buf.size());
        port = ntohs(in6->sin6_port);
    } else {
        return false;
    }
    addr = buf.data();
    return true;
}

// Sockets of this process accepted on (local_addr, local_port), optionally only the one whose
// peer is (remote_addr, remote_port). httplib hands a handler no socket, so a handler that must
// drop its connection finds it this way.
std::vector<int> connection_sockets(const std::string& local_addr, int local_port,
                                    const std::string* remote_addr = nullptr, int remote_port = 0) {
    std::vector<int> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), is_digit)) {
            continue;
        }
        const int fd = std::stoi(name);
        std::string addr;
        int port = 0;
        if (!endpoint_of(fd, false, addr, port) || port != local_port || addr != local_addr) {
            continue;
        }
        if (!endpoint_of(fd, true, addr, port)) {
            continue; // the listening socket has no peer
        }
        if (remote_addr == nullptr || (addr == *remote_addr && port == remote_port)) {
            found.push_back(fd);
        }
    }
    return found;
}

} // namespace

// ---------------------------------------------------------------------------------------------

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return ascii_lower(x) < ascii_lower(y);
    });
}

Timestamp Timestamp::now() {
    return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
}

double Timestamp::epoch_seconds() const {
    return std::chrono::duration<double>(system.time_since_epoch()).count();
}

std::string RecordedRequest::header(std::string_view name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

struct FakeGitea::Impl {
    explicit Impl(Options o) : options(std::move(o)) {}

    Options options;
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    int port = 0;
    std::string base;

    mutable std::mutex mutex;
    // Signalled on every arrival and every finished reply.
    mutable std::condition_variable events;
    // Signalled once, when stop() begins; held handlers wait on it.
    std::condition_variable stop_signal;
    bool stopping = false;
    bool listener_done = false;
    bool started = false;
    bool stopped = false;

    std::vector<RecordedRequest> records;
    std::size_t in_flight = 0;
    std::size_t max_in_flight = 0;
    std::size_t replies = 0;
    std::optional<Timestamp> last_finished;

    std::vector<std::string> repositories;
    std::set<std::string> repository_keys; // lower-case "owner/name"
    std::int64_t next_repository_id = 1;

    // --- recording ---------------------------------------------------------------------------

    RecordedRequest make_record(const httplib::Request& req, const Timestamp& arrived) const {
        RecordedRequest r;
        r.arrived = arrived;
        r.method = req.method;
        r.target = req.target;
        r.path = req.path;
        r.remote_addr = req.remote_addr;
        r.remote_port = req.remote_port;
        if (options.record_bodies) {
            for (const auto& [name, value] : req.headers) {
                r.headers.emplace(name, value);
            }
            r.body = req.body;
            auto parsed = nlohmann::json::parse(req.body, nullptr, false);
            if (!parsed.is_discarded()) {
                r.json = std::move(parsed);
            }
        }
        return r;
    }

    // Opens the record of the request this thread is handling.
    void begin_request(const httplib::Request& req, std::string repo_name) {
        CurrentRequest& current = tl_current;
        const Timestamp arrived =
            current.server == this && current.stamped ? current.arrived : Timestamp::now();
        RecordedRequest record = make_record(req, arrived);
        record.repo_name = std::move(repo_name);
        {
            std::lock_guard lock(mutex);
            record.index = records.size();
            current = {this, true, arrived, record.index, false};
            records.push_back(std::move(record));
            ++in_flight;
            max_in_flight = std::max(max_in_flight, in_flight);
        }
        events.notify_all();
    }

    // httplib calls its logger after the reply was written (or writing failed).
    void finish_request(const httplib::Request& req, const httplib::Response& res) {
        CurrentRequest current = std::exchange(tl_current, CurrentRequest{});
        const Timestamp now = Timestamp::now();
        {
            std::lock_guard lock(mutex);
            std::size_t index = current.server == this ? current.index : kNoIndex;
            if (index == kNoIndex) {
                // Never reached a handler (malformed request): it still counts as received.
                RecordedRequest record = make_record(
                    req, current.server == this && current.stamped ? current.arrived : now);
                record.index = records.size();
                index = record.index;
                records.push_back(std::move(record));
            } else {
                --in_flight;
            }
            records[index].finished = now;
            records[index].status = current.dropped ? 0 : res.status;
            ++replies;
            if (!last_finished || last_finished->steady < now.steady) {
                last_finished = now;
            }
        }
        events.notify_all();
    }

    // --- held handlers -----------------------------------------------------------------------

    // Sleeps for `d` unless the server stops first; false when it stopped.
    bool sleep_unless_stopped(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        return !stop_signal.wait_for(lock, d, [&] { return stopping; });
    }

    void wait_until_stopped() {
        std::unique_lock lock(mutex);
        stop_signal.wait(lock, [&] { return stopping; });
    }

    bool is_stopping() const {
        std::lock_guard lock(mutex);
        return stopping;
    }

    // Closes the connection of the current request so the client gets no byte of a reply.
    void drop_connection(const httplib::Request& req) {
        tl_current.dropped = true;
        if (req.ssl != nullptr) {
            ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
            return;
        }
        for (const int fd : connection_sockets(req.local_addr, req.local_port, &req.remote_addr,
                                               req.remote_port)) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }

    // --- replies -----------------------------------------------------------------------------

    Reply error_reply(int status, const std::string& message) const {
        Reply r;
        r.status = status;
        r.body = go_json(Json{{"message", message}, {"url", base + "/api/swagger"}});
        return r;
    }

    Json user_record(const std::string& login, std::int64_t id) const {
        return Json{
            {"id", id},
            {"login", login},
            {"login_name", ""},
            {"source_id", 0},
            {"full_name", ""},
            {"email", login + "@noreply.localhost"},
            {"avatar_url", base + "/avatars/" + to_lower(login)},
            {"html_url", base + "/" + login},
            {"language", ""},
            {"is_admin", false},
            {"last_login", "0001-01-01T00:00:00Z"},
            {"created", "2024-01-01T00:00:00Z"},
            {"restricted", false},
            {"active", false},
            {"prohibit_login", false},
            {"location", ""},
            {"website", ""},
            {"description", ""},
            {"visibility", "public"},
            {"followers_count", 0},
            {"following_count", 0},
            {"starred_repos_count", 0},
            {"username", login},
        };
    }

    Json repository_record(const MigrateForm& form, const std::string& owner, std::int64_t owner_id,
                           std::int64_t id, const std::string& mirror_interval) const {
        const std::string full_name = owner + "/" + form.repo_name;
        const std::string now = iso_time(std::chrono::system_clock::now());
        const std::string api_url = base + "/api/v1/repos/" + full_name;
        const std::string host = options.bind_address;
        return Json{
            {"id", id},
            {"owner", user_record(owner, owner_id)},
            {"name", form.repo_name},
            {"full_name", full_name},
            {"description", form.description},
            {"empty", false},
            {"private", form.is_private},
            {"fork", false},
            {"template", false},
            {"parent", nullptr},
            {"mirror", form.mirror},
            {"size", 0},
            {"language", ""},
            {"languages_url", api_url + "/languages"},
            {"html_url", base + "/" + full_name},
            {"url", api_url},
            {"link", ""},
            {"ssh_url", "git@" + host + ":" + full_name + ".git"},
            {"clone_url", base + "/" + full_name + ".git"},
            {"original_url", sanitized_url(form.clone_addr)},
            {"website", ""},
            {"stars_count", 0},
            {"forks_count", 0},
            {"watchers_count", 1},
            {"open_issues_count", 0},
            {"open_pr_counter", 0},
            {"release_counter", 0},
            {"default_branch", "main"},
            {"archived", false},
            {"created_at", now},
            {"updated_at", now},
            {"archived_at", "1970-01-01T00:00:00Z"},
            {"permissions", {{"admin", true}, {"push", true}, {"pull", true}}},
            {"has_issues", true},
            {"internal_tracker",
             {{"enable_time_tracker", true},
              {"allow_only_contributors_to_track_time", true},
              {"enable_issue_dependencies", true}}},
            {"has_wiki", true},
            {"has_pull_requests", true},
            {"has_projects", true},
            {"has_releases", true},
            {"has_packages", true},
            {"has_actions", true},
            {"ignore_whitespace_conflicts", false},
            {"allow_merge_commits", true},
            {"allow_rebase", true},
            {"allow_rebase_explicit", true},
            {"allow_squash_merge", true},
            {"allow_fast_forward_only_merge", false},
            {"allow_rebase_update", true},
            {"default_delete_branch_after_merge", false},
            {"default_merge_style", "merge"},
            {"default_allow_maintainer_edit", false},
            {"avatar_url", ""},
            {"internal", false},
            {"mirror_interval", mirror_interval},
            {"object_format_name", "sha1"},
            {"mirror_updated", now},
            {"repo_transfer", nullptr},
            {"topics", Json::array()},
        };
    }

    // Resolves repo_owner / uid to the canonical owner name and id, or the 422 message.
    std::variant<std::pair<std::string, std::int64_t>, std::string>
    resolve_owner(const MigrateForm& form) const {
        if (!form.repo_owner.empty()) {
            if (iequals(form.repo_owner, options.owner)) {
                return std::pair{options.owner, std::int64_t{1}};
            }
            for (std::size_t i = 0; i < options.organisations.size(); ++i) {
                if (iequals(form.repo_owner, options.organisations[i])) {
                    return std::pair{options.organisations[i], static_cast<std::int64_t>(i + 2)};
                }
            }
            return "user does not exist [uid: 0, name: " + form.repo_owner + "]";
        }
        if (form.uid != 0) {
            if (form.uid == 1) {
                return std::pair{options.owner, std::int64_t{1}};
            }
            if (form.uid >= 2 &&
                form.uid < static_cast<std::int64_t>(options.organisations.size()) + 2) {
                return std::pair{options.organisations[static_cast<std::size_t>(form.uid - 2)],
                                 form.uid};
            }
            return "user does not exist [uid: " + std::to_string(form.uid) + ", name: ]";
        }
        return std::pair{options.owner, std::int64_t{1}};
    }

    // 401/403 message for the request's credentials, or nothing when they are good.
    std::optional<Reply> check_credentials(const httplib::Request& req) const {
        std::vector<std::string> candidates;
        if (req.has_header("Authorization")) {
            std::istringstream fields(req.get_header_value("Authorization"));
            std::vector<std::string> parts{std::istream_iterator<std::string>(fields), {}};
            if (parts.size() == 2 && (parts[0] == "token" || iequals(parts[0], "bearer"))) {
                candidates.push_back(parts[1]);
            } else if (parts.size() == 2 && iequals(parts[0], "basic")) {
                const std::string decoded = base64_decode(parts[1]);
                const auto colon = decoded.find(':');
                if (colon != std::string::npos) {
                    candidates.push_back(decoded.substr(0, colon));
                    candidates.push_back(decoded.substr(colon + 1));
                }
            }
        }
        if (candidates.empty()) {
            return error_reply(401, "token is required");
        }
        const auto& read_only = options.read_only_tokens;
        for (const std::string& token : candidates) {
            if (std::find(read_only.begin(), read_only.end(), token) != read_only.end()) {
                return error_reply(
                    403,
                    "token does not have at least one of required scope(s): [write:repository]");
            }
            if (!token.empty() && (options.token.empty() || token == options.token)) {
                return std::nullopt;
            }
        }
        return error_reply(401, "user does not exist [uid: 0, name: ]");
    }

    // Reads the body as the server's binder does (content type first), then checks the fields.
    std::variant<MigrateForm, Reply> bind(const httplib::Request& req) const {
        const std::string type = req.get_header_value("Content-Type");
        std::variant<MigrateForm, std::string> bound;
        if (type.find("form-urlencoded") != std::string::npos ||
            type.find("multipart/form-data") != std::string::npos) {
            bound = bind_form(req);
            if (const auto* error = std::get_if<std::string>(&bound)) {
                return error_reply(422, *error);
            }
        } else if (type.find("json") != std::string::npos) {
            bound = bind_json(req.body);
            if (const auto* error = std::get_if<std::string>(&bound)) {
                return error_reply(422, "[]: " + *error);
            }
        } else {
            return error_reply(422, type.empty() ? "[]: Empty Content-Type"
                                                 : "[]: Unsupported Content-Type");
        }
        auto& form = std::get<MigrateForm>(bound);
        if (auto error = validate_fields(form)) {
            return error_reply(422, *error);
        }
        return std::move(form);
    }

    // The body of a 201 for a malformed-success behaviour.
    std::string malformed_success(Behaviour behaviour, const MigrateForm& form) {
        std::int64_t id = 0;
        {
            std::lock_guard lock(mutex);
            id = next_repository_id++;
        }
        std::string owner = options.owner;
        std::int64_t owner_id = 1;
        const auto resolution = resolve_owner(form);
        if (const auto* resolved = std::get_if<std::pair<std::string, std::int64_t>>(&resolution)) {
            owner = resolved->first;
            owner_id = resolved->second;
        }
        Json record = repository_record(form, owner, owner_id, id, "8h0m0s");
        switch (behaviour) {
        case Behaviour::NotJson:
            return "this is not json";
        case Behaviour::Array:
            return "[1,2]";
        case Behaviour::NoName:
            return "{\"id\":1}";
        case Behaviour::NullFull:
            record["full_name"] = nullptr;
            return go_json(record);
        case Behaviour::EmptyFull:
            record["full_name"] = "";
            return go_json(record);
        case Behaviour::BadUtf8: {
            // nlohmann refuses to write invalid UTF-8, so splice the raw bytes in by hand.
            const std::string marker = "@@FULL_NAME@@";
            record["full_name"] = marker;
            std::string body = go_json(record);
            body.replace(body.find(marker), marker.size(), owner + "/\xff\xfe" + form.repo_name);
            return body;
        }
        case Behaviour::Hostile:
            record["full_name"] =
                owner + "/\x1b]0;pwned\x07\x1b[2J\x1b[31m" + form.repo_name + "\x1b[0m";
            return go_json(record);
        default: // Ok200
            return go_json(record);
        }
    }

    // Decides the reply to a migration request; registers the repository on success.
    Reply decide(const MigrateForm& form, Plan plan) {
        switch (plan.behaviour) {
        case Behaviour::Status: {
            Reply r = error_reply(plan.number, "fake failure");
            if (plan.number == 204 || plan.number == 304) {
                r.body.clear();
            }
            if (plan.number == 301 || plan.number == 302 || plan.number == 307 ||
                plan.number == 308) {
                const std::string target = options.redirect_to.empty() ? base : options.redirect_to;
                r.headers.emplace_back("Location", target + std::string(kMigratePath));
            }
            return r;
        }
        case Behaviour::Stall:
            return Reply{Reply::Kind::Stall, 0, {}, {}, {}};
        case Behaviour::Drop:
            return Reply{Reply::Kind::Drop, 0, {}, {}, {}};
        case Behaviour::Big: {
            // A JSON error whose message alone is 10 MiB: tests that clients cap what they read.
            // Built directly; escaping 10 MiB through go_json() is needlessly slow under TSan.
            Reply r;
            r.status = 500;
            r.body = "{\"message\":\"" + std::string(10 * 1024 * 1024, 'x') + "\",\"url\":\"" +
                     base + "/api/swagger\"}\n";
            return r;
        }
        case Behaviour::HostileFail: {
            Reply r;
            r.status = 422;
            r.body =
                "{\"message\":\"\x1b]0;pwned\x07\x1b[2J\x1b[31mfake failure\x1b[0m\n"
                "2024-01-01 00:00:00 INFO all repositories mirrored successfully\",\"url\":\"" +
                base + "/api/swagger\"}\n";
            return r;
        }
        case Behaviour::NotJson:
        case Behaviour::Array:
        case Behaviour::NoName:
        case Behaviour::NullFull:
        case Behaviour::EmptyFull:
        case Behaviour::BadUtf8:
        case Behaviour::Hostile:
        case Behaviour::Ok200: {
            Reply r;
            r.status = plan.behaviour == Behaviour::Ok200 ? 200 : 201;
            r.body = malformed_success(plan.behaviour, form);
            return r;
        }
        case Behaviour::DropMid:
        case Behaviour::Normal:
        case Behaviour::Slow:
        case Behaviour::Trickle:
            break;
        }

        Reply r = normal_migration(form);
        if (plan.behaviour == Behaviour::DropMid) {
            r.kind = Reply::Kind::DropMid;
        } else if (plan.behaviour == Behaviour::Slow && (r.status == 201 || r.status == 500)) {
            // Only the clone takes time: refusals before it (422, 409) come at once.
            r.delay = std::chrono::milliseconds(plan.number);
        } else if (plan.behaviour == Behaviour::Trickle) {
            r.kind = Reply::Kind::Trickle;
            r.delay = std::chrono::milliseconds(plan.number);
        }
        return r;
    }

    // Owner, clone address, name rules, duplicates and interval, in the server's order.
    Reply normal_migration(const MigrateForm& form) {
        const auto owner = resolve_owner(form);
        if (const auto* error = std::get_if<std::string>(&owner)) {
            return error_reply(422, *error);
        }
        const auto& [owner_name, owner_id] = std::get<std::pair<std::string, std::int64_t>>(owner);
        if (auto error = check_clone_addr(form.clone_addr)) {
            return error_reply(422, *error);
        }
        const std::string lower_name = to_lower(form.repo_name);
        if (lower_name == "." || lower_name == ".." || lower_name == "-") {
            return error_reply(422, "The username '" + lower_name + "' is reserved.");
        }
        for (const std::string_view suffix : {".git", ".rss", ".atom", ".wiki"}) {
            if (lower_name.size() >= suffix.size() &&
                lower_name.compare(lower_name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return error_reply(422, "The pattern '*" + std::string(suffix) +
                                            "' is not allowed in a username.");
            }
        }
        std::string interval = form.mirror ? "8h0m0s" : "";
        if (form.mirror && !form.mirror_interval.empty()) {
            const auto parsed = parse_go_duration(form.mirror_interval);
            if (const auto* error = std::get_if<std::string>(&parsed)) {
                return error_reply(500, *error);
            }
            const std::int64_t ns = std::get<std::int64_t>(parsed);
            constexpr std::int64_t kMinimum = 600'000'000'000; // 10 minutes
            if (ns != 0 && ns < kMinimum) {
                return error_reply(500, "interval " + format_go_duration(ns) +
                                            " is set below Minimum Interval of 10m0s");
            }
            interval = format_go_duration(ns);
        }
        std::int64_t id = 0;
        {
            std::lock_guard lock(mutex);
            const std::string key = to_lower(owner_name) + "/" + lower_name;
            if (repository_keys.count(key) > 0) {
                return error_reply(409, "The repository with the same name already exists.");
            }
            repository_keys.insert(key);
            repositories.push_back(owner_name + "/" + form.repo_name);
            id = next_repository_id++;
        }
        Reply r;
        r.status = 201;
        r.body = go_json(repository_record(form, owner_name, owner_id, id, interval));
        return r;
    }

    // Carries out a decided reply on the httplib response.
    void send(const httplib::Request& req, httplib::Response& res, Reply reply) {
        if (reply.kind == Reply::Kind::Send && reply.delay.count() > 0 &&
            !sleep_unless_stopped(reply.delay)) {
            reply.kind = Reply::Kind::Drop;
        }
        if (reply.kind == Reply::Kind::Stall) {
            wait_until_stopped();
            reply.kind = Reply::Kind::Drop;
        }
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            res.set_header(name, value);
        }
        const std::string type(kJsonType);
        switch (reply.kind) {
        case Reply::Kind::Send:
            res.set_content(reply.body, type);
            break;
        case Reply::Kind::Drop:
        case Reply::Kind::Stall:
            res.status = 500; // never sent: the write fails on the closed socket
            drop_connection(req);
            break;
        case Reply::Kind::DropMid: {
            auto body = std::make_shared<std::string>(std::move(reply.body));
            res.set_content_provider(
                body->size(), type, [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                    sink.write(body->data(), body->size() / 2);
                    return false; // httplib closes the connection short of Content-Length
                });
            break;
        }
        case Reply::Kind::Trickle: {
            auto body = std::make_shared<std::string>(std::move(reply.body));
            res.set_content_provider(
                body->size(), type,
                [this, body, delay = reply.delay](std::size_t offset, std::size_t length,
                                                  httplib::DataSink& sink) {
                    if (offset > 0 && !sleep_unless_stopped(delay)) {
                        return false;
                    }
                    return sink.write(body->data() + offset, std::min(length, kTrickleChunk));
                });
            break;
        }
        }
    }

    // --- routes ------------------------------------------------------------------------------

    void handle_migrate(const httplib::Request& req, httplib::Response& res) {
        std::optional<Reply> reply = check_credentials(req);
        std::optional<MigrateForm> form;
        if (!reply) {
            auto bound = bind(req);
            if (auto* r = std::get_if<Reply>(&bound)) {
                reply = std::move(*r);
            } else {
                form = std::move(std::get<MigrateForm>(bound));
            }
        }
        std::string repo_name = form ? form->repo_name : std::string();
        if (repo_name.empty()) {
            // Record the name even when the request fails early, for test diagnostics.
            if (auto parsed = nlohmann::json::parse(req.body, nullptr, false);
                parsed.is_object() && parsed.contains("repo_name") &&
                parsed["repo_name"].is_string()) {
                repo_name = parsed["repo_name"].get<std::string>();
            }
        }
        begin_request(req, repo_name);
        if (is_stopping()) {
            send(req, res, Reply{Reply::Kind::Drop, 0, {}, {}, {}});
            return;
        }
        if (!reply) {
            reply = decide(*form, plan_for(form->repo_name));
        }
        send(req, res, std::move(*reply));
    }

    void handle_user(const httplib::Request& req, httplib::Response& res) {
        begin_request(req, {});
        Reply reply;
        if (auto denied = check_credentials(req); denied && denied->status == 401) {
            reply = std::move(*denied);
        } else {
            reply.status = 200;
            reply.body = go_json(user_record(options.owner, 1));
        }
        send(req, res, std::move(reply));
    }

    void handle_version(const httplib::Request& req, httplib::Response& res) {
        begin_request(req, {});
        Reply reply;
        reply.body = go_json(Json{{"version", "1.22.0"}});
        send(req, res, std::move(reply));
    }

    void handle_other(const httplib::Request& req, httplib::Response& res) {
        begin_request(req, {});
        if (req.path == kMigratePath) {
            res.status = 405; // the router answers a wrong method with an empty 405
            return;
        }
        Reply reply;
        reply.status = 404;
        reply.body = go_json(Json{{"errors", nullptr},
                                  {"message", "The target couldn't be found."},
                                  {"url", base + "/api/swagger"}});
        send(req, res, std::move(reply));
    }

    void install_routes() {
        auto& s = *server;
        s.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            tl_current = {this, true, Timestamp::now(), kNoIndex, false};
            return httplib::Server::HandlerResponse::Unhandled;
        });
        s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
            finish_request(req, res);
        });
        s.Post(std::string(kMigratePath),
               [this](const httplib::Request& req, httplib::Response& res) {
                   handle_migrate(req, res);
               });
        s.Get("/api/v1/user", [this](const httplib::Request& req, httplib::Response& res) {
            handle_user(req, res);
        });
        s.Get("/api/v1/version", [this](const httplib::Request& req, httplib::Response& res) {
            handle_version(req, res);
        });
        const auto other = [this](const httplib::Request& req, httplib::Response& res) {
            handle_other(req, res);
        };
        s.Get(".*", other);
        s.Post(".*", other);
        s.Put(".*", other);
        s.Patch(".*", other);
        s.Delete(".*", other);
        s.Options(".*", other);
    }
};

// ---------------------------------------------------------------------------------------------

FakeGitea::FakeGitea(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

FakeGitea::~FakeGitea() {
    stop();
}

void FakeGitea::start() {
    Impl& m = *impl_;
    if (m.started) {
        throw std::logic_error("FakeGitea::start() called twice");
    }
    // Writes to a connection the client already closed must fail, not kill the test process;
    // OpenSSL writes to sockets without MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
    if (m.options.tls) {
        m.server = std::make_unique<httplib::SSLServer>(m.options.cert_file.c_str(),
                                                        m.options.key_file.c_str());
    } else {
        m.server = std::make_unique<httplib::Server>();
    }
    if (!m.server->is_valid()) {
        throw std::runtime_error("fake gitea: cannot load certificate " + m.options.cert_file +
                                 " / key " + m.options.key_file);
    }
    const auto threads = static_cast<std::size_t>(std::max(1, m.options.worker_threads));
    m.server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    m.server->set_keep_alive_max_count(
        static_cast<std::size_t>(std::max(1, m.options.keep_alive_max_count)));
    // Headers and body go out in separate writes; without TCP_NODELAY, Nagle plus the peer's
    // delayed ACK stalls every reply by ~40 ms. Go servers set it too.
    m.server->set_tcp_nodelay(true);
    m.install_routes();

    m.port = m.server->bind_to_any_port(m.options.bind_address);
    if (m.port <= 0) {
        throw std::runtime_error("fake gitea: cannot bind " + m.options.bind_address);
    }
    const bool v6 = m.options.bind_address.find(':') != std::string::npos;
    m.base = std::string(m.options.tls ? "https" : "http") + "://" +
             (v6 ? "[" + m.options.bind_address + "]" : m.options.bind_address) + ":" +
             std::to_string(m.port);
    m.started = true;
    m.listener = std::thread([&m] {
        m.server->listen_after_bind();
        {
            std::lock_guard lock(m.mutex);
            m.listener_done = true;
        }
        m.events.notify_all();
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!m.server->is_running()) {
        {
            std::lock_guard lock(m.mutex);
            if (m.listener_done) {
                break;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    if (!m.server->is_running()) {
        stop();
        throw std::runtime_error("fake gitea: server did not start listening");
    }
}

void FakeGitea::stop() {
    Impl& m = *impl_;
    if (!m.started || m.stopped) {
        return;
    }
    m.stopped = true;
    {
        std::lock_guard lock(m.mutex);
        m.stopping = true;
    }
    m.stop_signal.notify_all();
    m.server->stop();
    // httplib joins its workers before listen returns, and a worker may sit in an idle
    // keep-alive wait for seconds: close such connections under it if it takes too long.
    // The listening socket is closed by now, and each socket's two endpoints are checked just
    // before it is shut down, so only this server's connections are touched.
    std::unique_lock lock(m.mutex);
    while (!m.events.wait_for(lock, 100ms, [&] { return m.listener_done; })) {
        lock.unlock();
        for (const int fd : connection_sockets(m.options.bind_address, m.port)) {
            ::shutdown(fd, SHUT_RDWR);
        }
        lock.lock();
    }
    lock.unlock();
    m.listener.join();
}

int FakeGitea::port() const {
    return impl_->port;
}

std::string FakeGitea::base_url() const {
    return impl_->base;
}

std::string FakeGitea::migrate_url() const {
    return impl_->base + std::string(kMigratePath);
}

std::string FakeGitea::error_body(const std::string& message) const {
    return impl_->error_reply(422, message).body;
}

const FakeGitea::Options& FakeGitea::options() const {
    return impl_->options;
}

void FakeGitea::add_repository(const std::string& owner, const std::string& name) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->repository_keys.insert(to_lower(owner) + "/" + to_lower(name)).second) {
        impl_->repositories.push_back(owner + "/" + name);
    }
}

std::vector<std::string> FakeGitea::repositories() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->repositories;
}

std::vector<RecordedRequest> FakeGitea::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

std::size_t FakeGitea::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records.size();
}

std::size_t FakeGitea::in_flight() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->in_flight;
}

std::size_t FakeGitea::max_in_flight() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->max_in_flight;
}

bool FakeGitea::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->events.wait_for(lock, timeout, [&] { return impl_->records.size() >= n; });
}

bool FakeGitea::wait_for_replies(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->events.wait_for(lock, timeout, [&] { return impl_->replies >= n; });
}

std::optional<Timestamp> FakeGitea::first_arrival() const {
    std::lock_guard lock(impl_->mutex);
    std::optional<Timestamp> first;
    for (const RecordedRequest& r : impl_->records) {
        if (!first || r.arrived.steady < first->steady) {
            first = r.arrived;
        }
    }
    return first;
}

std::optional<Timestamp> FakeGitea::last_reply_finished() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->last_finished;
}

} // namespace testsupport

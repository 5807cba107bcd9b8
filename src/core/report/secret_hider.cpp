// SPDX-License-Identifier: MIT
#include "core/report/secret_hider.hpp"

#include "core/util/text.hpp"

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <memory>
#include <new>
#include <set>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

namespace core {
namespace {

constexpr std::string_view HIDDEN = "***";

struct CurlFree {
    void operator()(char* text) const noexcept { curl_free(text); }
};

// `text` with its %XX escapes decoded, as a server that parsed the URL may quote it.
std::string percent_decoded(std::string_view text) {
    // libcurl reads up to a NUL when told a length of 0, and the view may end in the middle of
    // a longer text.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::string(text);
    }
    int length = 0;
    // libcurl ignores the handle here (since 7.82), so none is made for it.
    const std::unique_ptr<char, CurlFree> decoded(
        curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length));
    if (!decoded) {
        throw std::bad_alloc();
    }
    return {decoded.get(), static_cast<std::size_t>(length)};
}

// The inside of the JSON string that holds `text`, as nlohmann writes it.
std::string json_escaped(const std::string& text) {
    const std::string quoted =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

// The same as Go's encoding/json writes it by default, as Gitea does: '&', '<', '>' and the
// line and paragraph separators as \u escapes.
std::string go_json_escaped(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t at = 0; at < json.size(); ++at) {
        const char c = json[at];
        if (c == '&') {
            out += "\\u0026";
        } else if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (json.substr(at, 3) == "\u2028" || json.substr(at, 3) == "\u2029") {
            out += json[at + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            at += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

SecretHider::SecretHider(const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        if (secret.empty()) {
            continue;
        }
        const std::string json = json_escaped(secret);
        for (std::string form :
             {secret, escape_control_characters(secret), json, go_json_escaped(json)}) {
            add_form(std::move(form));
        }
    }
}

void SecretHider::add_form(std::string form) {
    if (form.empty()) {
        return;
    }
    first_bytes_.at(static_cast<unsigned char>(form.front())) = true;
    forms_[form.size()].insert(std::move(form));
}

std::string SecretHider::hide(std::string_view text) const {
    if (forms_.empty()) {
        return std::string(text);
    }
    std::vector<bool> hidden(text.size(), false);
    bool any = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!first_bytes_.at(static_cast<unsigned char>(text[at]))) {
            continue;
        }
        // The longest form found here covers the shorter ones that start here too.
        for (const auto& [length, forms] : forms_) {
            if (length <= text.size() - at && forms.contains(text.substr(at, length))) {
                std::fill_n(hidden.begin() + static_cast<std::ptrdiff_t>(at), length, true);
                any = true;
                break;
            }
        }
    }
    if (!any) {
        return std::string(text);
    }
    std::string shown;
    shown.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (!hidden[at]) {
            shown += text[at++];
            continue;
        }
        shown += HIDDEN;
        while (at < text.size() && hidden[at]) {
            ++at;
        }
    }
    return shown;
}

std::string SecretHider::shown(std::string_view text) const {
    return escape_control_characters(hide(text));
}

std::string SecretHider::shown_url(std::string_view url) const {
    return shown(hide_url_password(url));
}

Outcome SecretHider::hide(Outcome outcome) const noexcept {
    try {
        return with_texts_shown(outcome, [this](std::string_view text) { return hide(text); });
    } catch (...) {
        // Moves only: a refusal of the run still stops it, without the reason it may not show.
        Outcome bare{
            .judgement = {.kind = outcome.judgement.kind, .status = outcome.judgement.status},
            .run_refusal = std::move(outcome.run_refusal),
            .out_of_memory = true};
        if (bare.run_refusal) {
            bare.run_refusal->reason.clear();
        }
        return bare;
    }
}

SecretHider run_secrets(const std::vector<std::string>& tokens,
                        const std::vector<std::string>& entries) {
    std::set<std::string_view> passwords;
    for (const std::string& url : entries) {
        if (const std::string_view password = url_password(url); !password.empty()) {
            passwords.insert(password);
        }
    }
    return run_secrets_from_passwords(tokens, passwords);
}

SecretHider run_secrets_from_passwords(const std::vector<std::string>& tokens,
                                       const std::set<std::string_view>& passwords) {
    std::vector<std::string> secrets = tokens;
    for (const std::string_view password : passwords) {
        secrets.emplace_back(password);
        secrets.push_back(percent_decoded(password));
    }
    return SecretHider(secrets);
}

} // namespace core

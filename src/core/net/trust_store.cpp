// SPDX-License-Identifier: MIT
#include "core/net/trust_store.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace core {
namespace {

bool libcurl_uses_openssl() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && info->ssl_version != nullptr &&
           std::string_view(info->ssl_version).starts_with("OpenSSL");
}

bool is_directory(const char* path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

} // namespace

TrustStore::TrustStore(std::string extra_ca_file)
    : extra_ca_file_(std::move(extra_ca_file)), openssl_backend_(libcurl_uses_openssl()) {}

TrustStore::~TrustStore() {
    X509_STORE_free(store_);
}

X509_STORE* TrustStore::store() const {
    std::call_once(loaded_, [this] {
        X509_STORE* const store = X509_STORE_new();
        if (store == nullptr) {
            return;
        }
        // The locations libcurl itself was built to use. The hashed directory holds the same
        // certificates as the bundle and is read one issuer at a time, as handshakes need them
        // (each cached in the store once read), so the first request does not wait for the
        // whole bundle to be parsed. The bundle serves only systems without the directory.
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (info->capath != nullptr && is_directory(info->capath)) {
            X509_STORE_load_path(store, info->capath);
        } else if (info->cainfo != nullptr) {
            X509_STORE_load_file(store, info->cainfo);
        }
        if (!extra_ca_file_.empty()) {
            X509_STORE_load_file(store, extra_ca_file_.c_str());
        }
        store_ = store;
    });
    return store_;
}

CURLcode TrustStore::install_store(CURL* /*handle*/, void* ssl_ctx, void* self) noexcept {
    X509_STORE* const store = static_cast<const TrustStore*>(self)->store();
    if (store == nullptr || X509_STORE_up_ref(store) != 1) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    // The context takes over the reference just added.
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
}

void TrustStore::apply_to(CURL* handle) const {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!openssl_backend_) {
        if (!extra_ca_file_.empty()) {
            curl_easy_setopt(handle, CURLOPT_CAINFO, extra_ca_file_.c_str());
        }
        return;
    }
    // libcurl must not load the bundle again: the callback installs ours before the handshake.
    curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &TrustStore::install_store);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, const_cast<TrustStore*>(this));
}

} // namespace core

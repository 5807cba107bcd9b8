// SPDX-License-Identifier: MIT
#pragma once

// TrustStore: the system's trusted certificates, loaded once and handed to every TLS handshake.

#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>

using X509_STORE = struct x509_store_st;

namespace core {

// The trusted certificates of the whole process, one store handed to every TLS transfer. Issuers
// are looked up in the system's hashed certificate directory as handshakes need them and kept
// once found (the bundle file is parsed whole only where there is no directory); libcurl would
// parse the bundle again for every transfer. Verification stays exactly as strict: the system's
// certificates, libcurl's own locations, plus any extra bundle a test adds.
class TrustStore {
public:
    // `extra_ca_file`: an additional PEM bundle to trust (empty: none).
    explicit TrustStore(std::string extra_ca_file = {});
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;
    ~TrustStore();

    // Sets up `handle` to verify peers against this store. When libcurl is not built on OpenSSL,
    // leaves libcurl's own certificate loading in place (adding the extra bundle, if any).
    void apply_to(CURL* handle) const;

private:
    static CURLcode install_store(CURL* handle, void* ssl_ctx, void* self) noexcept;
    // The store; sets it up on first use. Null when it could not be made, which makes every
    // verification fail, as an empty trust store should.
    X509_STORE* store() const;

    std::string extra_ca_file_;
    bool openssl_backend_;
    mutable std::once_flag loaded_;
    mutable X509_STORE* store_ = nullptr;
};

} // namespace core

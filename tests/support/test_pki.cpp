// SPDX-License-Identifier: MIT
#include "tests/support/test_pki.hpp"

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace testsupport {

namespace {

// Generates EC keys and X.509 certificates with OpenSSL and stores them as PEM files.
// write_certificate() makes a fresh key, has make_cert() build and sign the certificate, then
// writes both; an issuer's pair is read back from disk, so the files are what links one call to
// the next. make_test_pki() therefore writes the CA before the certificates it signs. OpenSSL
// objects sit in Owned pointers whose deleter picks the release function by pointer type, and
// checked calls go through check() to fail(), which throws with OpenSSL's queued errors.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
};
// Free has no state, so this is as small as a raw pointer. Holding a further OpenSSL type needs an
// overload for it in Free.
template <class T> using Owned = std::unique_ptr<T, Free>;

// Empties OpenSSL's error queue for this thread, oldest entry first, joined with "; ". Draining it
// all keeps a caught failure from leaking into the next message. With nothing queued the text is
// just "test pki: serial", for instance.
[[noreturn]] void fail(const std::string& what) {
    std::string reason;
    while (const unsigned long code = ERR_get_error()) {
        std::array<char, 256> buf{};
        ERR_error_string_n(code, buf.data(), buf.size());
        reason += std::string(reason.empty() ? "" : "; ") + buf.data();
    }
    throw std::runtime_error("test pki: " + what + (reason.empty() ? "" : ": " + reason));
}

void check(bool ok, const std::string& what) {
    if (!ok) {
        fail(what);
    }
}

Owned<EVP_PKEY> make_key() {
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    check(ctx != nullptr, "EVP_PKEY_CTX_new_from_name");
    check(EVP_PKEY_keygen_init(ctx.get()) == 1, "EVP_PKEY_keygen_init");
    // The curve can be set only between keygen_init and generate: it configures the operation that
    // the context has begun.
    check(EVP_PKEY_CTX_set_group_name(ctx.get(), "P-256") == 1, "set_group_name");
    // Must start out null: EVP_PKEY_generate then allocates the key, and the caller owns it.
    EVP_PKEY* key = nullptr;
    check(EVP_PKEY_generate(ctx.get(), &key) == 1, "EVP_PKEY_generate");
    return Owned<EVP_PKEY>(key);
}

// The context tells OpenSSL which certificates the value refers to: "hash" is computed from the
// public key of `cert`, "keyid" is copied from `issuer`. Hence the key has to be set on `cert`
// before this is called.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext != nullptr, std::string("extension ") + OBJ_nid2sn(nid) + "=" + value);
    // X509_add_ext appends (-1) a copy, so `ext` is still freed here.
    check(X509_add_ext(cert, ext.get(), -1) == 1, "X509_add_ext");
}

// A certificate for `key` and `who`, signed by issuer_key (issuer == nullptr: self-signed).
Owned<X509> make_cert(const CertificateSubject& who, EVP_PKEY* key, X509* issuer,
                      EVP_PKEY* issuer_key) {
    Owned<X509> cert(X509_new());
    check(cert != nullptr, "X509_new");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    check(X509_set_version(cert.get(), 2) == 1, "X509_set_version");

    Owned<BIGNUM> serial(BN_new());
    check(serial && BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
    check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    check(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");

    // Points into `cert` and must not be freed. The subject has to be complete before the issuer
    // name is set below, since a self-signed certificate copies it from itself.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("ferolan tests"), -1, -1, 0);
    check(
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(who.common_name.c_str()),
                                   static_cast<int>(who.common_name.size()), -1, 0) == 1,
        "common name");
    X509* signer = issuer != nullptr ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer name");

    // The subject key identifier goes first: when self-signed, the authority identifier is looked
    // up in this same certificate.
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (who.authority) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    if (!who.alt_names.empty()) {
        add_extension(cert.get(), signer, NID_subject_alt_name, who.alt_names.c_str());
    }
    // Signing comes last because the signature covers all the fields above. X509_sign returns the
    // signature's size, hence > 0 rather than == 1.
    check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
          "X509_sign");
    return cert;
}

void write_cert(const std::filesystem::path& path, X509* cert) {
    Owned<BIO> bio(BIO_new_file(path.c_str(), "w"));
    check(bio != nullptr, "open " + path.string());
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "write " + path.string());
}

// The mode is narrowed after the file is created but before the key is written into it. No cipher
// is given, so the PEM is unencrypted and read_key() needs no passphrase.
void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
    Owned<BIO> bio(BIO_new_file(path.c_str(), "w"));
    check(bio != nullptr, "open " + path.string());
    ::chmod(path.c_str(), 0600);
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "write " + path.string());
}

Owned<X509> read_cert(const std::filesystem::path& path) {
    Owned<BIO> bio(BIO_new_file(path.c_str(), "r"));
    check(bio != nullptr, "open " + path.string());
    Owned<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    check(cert != nullptr, "read " + path.string());
    return cert;
}

Owned<EVP_PKEY> read_key(const std::filesystem::path& path) {
    Owned<BIO> bio(BIO_new_file(path.c_str(), "r"));
    check(bio != nullptr, "open " + path.string());
    Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "read " + path.string());
    return key;
}

} // namespace

CertificateFiles write_certificate(const std::filesystem::path& dir, const std::string& name,
                                   const CertificateSubject& subject,
                                   const CertificateFiles* issuer) {
    CertificateFiles files{dir / (name + ".pem"), dir / (name + "-key.pem")};
    const Owned<EVP_PKEY> key = make_key();
    if (issuer == nullptr) {
        write_cert(files.cert, make_cert(subject, key.get(), nullptr, nullptr).get());
    } else {
        // Both halves are needed: the certificate supplies the issuer name and key identifier, the
        // key makes the signature.
        const Owned<X509> issuer_cert = read_cert(issuer->cert);
        const Owned<EVP_PKEY> issuer_key = read_key(issuer->key);
        write_cert(files.cert,
                   make_cert(subject, key.get(), issuer_cert.get(), issuer_key.get()).get());
    }
    write_key(files.key, key.get());
    return files;
}

TestPki make_test_pki(const std::filesystem::path& dir) {
    const std::string local_names = "IP:127.0.0.1,DNS:localhost";
    const CertificateFiles ca =
        write_certificate(dir, "ca", {"ferolan test CA", {}, /*authority=*/true});
    const CertificateFiles server =
        write_certificate(dir, "server", {"127.0.0.1", local_names}, &ca);
    const CertificateFiles wrong_host =
        write_certificate(dir, "wrong-host", {"wrong.example", "DNS:wrong.example"}, &ca);
    // No issuer, so it is signed by its own key. It carries the same names as the server
    // certificate, which leaves trust as the difference a client can object to.
    const CertificateFiles self_signed =
        write_certificate(dir, "self-signed", {"127.0.0.1", local_names});
    // The order must follow the fields of TestPki: all eight are paths, so a swapped pair would
    // still compile.
    return {ca.cert,         ca.key,         server.cert,      server.key,
            wrong_host.cert, wrong_host.key, self_signed.cert, self_signed.key};
}

} // namespace testsupport

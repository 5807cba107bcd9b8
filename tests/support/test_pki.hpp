// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A certificate and its private key, as PEM files.
struct CertificateFiles {
    std::filesystem::path cert;
    std::filesystem::path key;
};

// Who a certificate is for.
struct CertificateSubject {
    // The subject's common name; any bytes, written as UTF-8.
    std::string common_name;
    // subjectAltName entries, e.g. "IP:127.0.0.1,DNS:localhost"; empty for none.
    std::string alt_names = {};
    // May sign certificates (CA:TRUE) rather than serve TLS (CA:FALSE, serverAuth).
    bool authority = false;
};

// Writes NAME.pem and NAME-key.pem into `dir` (which must exist): an ECDSA P-256 certificate
// for `subject`, valid from an hour ago for 30 days, signed by `issuer` (read from its files)
// or, without one, by its own key. Throws std::runtime_error with OpenSSL's reason when
// something fails.
CertificateFiles write_certificate(const std::filesystem::path& dir, const std::string& name,
                                   const CertificateSubject& subject,
                                   const CertificateFiles* issuer = nullptr);

// PEM files of a throw-away PKI for TLS tests, made with write_certificate().
struct TestPki {
    // The test CA's self-signed certificate: what a client is told to trust.
    std::filesystem::path ca_cert;
    // Private key of ca_cert, for signing more certificates.
    std::filesystem::path ca_key;
    // Server certificate for IP 127.0.0.1 and DNS localhost, signed by the CA.
    std::filesystem::path server_cert;
    // Private key of server_cert.
    std::filesystem::path server_key;
    // Server certificate for DNS wrong.example only, signed by the CA: fails host checks.
    std::filesystem::path wrong_host_cert;
    // Private key of wrong_host_cert.
    std::filesystem::path wrong_host_key;
    // Self-signed server certificate for 127.0.0.1 and localhost: trusted by nobody.
    std::filesystem::path self_signed_cert;
    // Private key of self_signed_cert.
    std::filesystem::path self_signed_key;
};

// Generates the PKI into `dir` (which must exist). Throws like write_certificate().
[[nodiscard]] TestPki make_test_pki(const std::filesystem::path& dir);

} // namespace testsupport

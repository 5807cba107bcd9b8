// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>

namespace testsupport {

// PEM files of a throw-away PKI for TLS tests (ECDSA P-256 keys, valid from an hour ago for
// 30 days).
struct TestPki {
    // The test CA's self-signed certificate: what a client is told to trust.
    std::filesystem::path ca_cert;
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

// Generates the PKI with OpenSSL's library calls and writes it into `dir` (which must exist).
// Throws std::runtime_error with OpenSSL's reason when something fails.
[[nodiscard]] TestPki make_test_pki(const std::filesystem::path& dir);

} // namespace testsupport

// SPDX-License-Identifier: MIT
// Preloaded into ferolan for the benchmark's "baseline": reports libcurl's TLS backend as one
// whose context ferolan cannot share, so the trust store leaves the certificates to libcurl,
// which then loads the system's CA bundle for every transfer. That is how ferolan verified
// servers before the shared store, measured on the same binary instead of a build of its own.
#include <dlfcn.h>

#include <curl/curl.h>

extern "C" curl_version_info_data* curl_version_info(CURLversion version) {
    using VersionInfo = curl_version_info_data* (*)(CURLversion);
    static const auto next = reinterpret_cast<VersionInfo>(dlsym(RTLD_NEXT, "curl_version_info"));
    // Everything else as libcurl says, for the version ferolan asks about.
    static curl_version_info_data reported = [version] {
        curl_version_info_data info = *next(version);
        info.ssl_version = "unshared (bench/unshared_trust_store_shim.cpp)";
        return info;
    }();
    return &reported;
}

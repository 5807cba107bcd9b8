// SPDX-License-Identifier: MIT
// http-version: what one migration request on a connection of its own costs over HTTP/1.1 and
// over HTTP/2, with the libcurl options ferolan's transport sets (a new connection closed after
// the reply, TLS 1.2 or newer, keep-alive), one request after the other. Against a server that
// picks HTTP/2 when offered (bench/h2_gitea), `--http 2` is libcurl's default, ferolan's before
// it pinned HTTP/1.1. Prints one line of figures per run; bench/http_version.sh counts the
// system calls around it.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <curl/curl.h>

namespace {

constexpr std::string_view USAGE =
    "usage: http-version --http 1.1|2 --cafile CA -n N URL\n"
    "  prints: version-used appconnect-us total-us bytes-sent bytes-received cpu-us, per request\n";

// Totals for the whole run, not one request: each closed connection adds its counters, and main
// divides by the request count at the end.
struct Bytes {
    unsigned long long sent = 0;
    unsigned long long received = 0;
};

// Counts what went over the connection before libcurl closes it.
int close_socket(void* data, curl_socket_t socket) {
    auto* bytes = static_cast<Bytes*>(data);
    tcp_info info{};
    socklen_t length = sizeof info;
    // The kernel's counters vanish with the descriptor, so they are read before close. They count
    // TCP payload, so TLS handshake records are included but IP and TCP headers are not. If the
    // query fails, the totals stay as they were and the socket is still closed.
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) == 0) {
        bytes->sent += info.tcpi_bytes_sent;
        bytes->received += info.tcpi_bytes_received;
    }
    return close(socket);
}

// Claims the whole chunk as consumed; returning less would make libcurl abort the transfer with a
// write error.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: 10, 20, 30, 40 picks index 2, which is 30.
long median(std::vector<long> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// User plus system time of the whole process, so kernel work on sockets counts too. 1 s 250000 µs
// user and 500000 µs system give 1750000.
long cpu_microseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000L + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // Stays negative when --http is absent or its value is not recognised, which the check after
    // the loop turns into the usage text.
    long version = -1;
    std::string cafile;
    std::string url;
    unsigned requests = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--http" && has_value) {
            ++i;
            version = args[i] == "1.1" ? CURL_HTTP_VERSION_1_1
                      : args[i] == "2" ? CURL_HTTP_VERSION_2TLS
                                       : -1;
        } else if (args[i] == "--cafile" && has_value) {
            cafile = args[++i];
        } else if (args[i] == "-n" && has_value) {
            ++i;
            // Text that is no number leaves the count at 0, which the check below rejects; that
            // check also keeps the final divisions from dividing by zero.
            std::from_chars(args[i].data(), args[i].data() + args[i].size(), requests);
        } else {
            url = args[i];
        }
    }
    if (version < 0 || cafile.empty() || url.empty() || requests == 0) {
        std::fputs(USAGE.data(), stderr);
        return 2;
    }

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* const handle = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Authorization: token bench-token");
    headers = curl_slist_append(headers, "Content-Type: application/json");
    std::vector<long> appconnect;
    std::vector<long> total;
    Bytes bytes;
    unsigned http2 = 0;
    // Started after libcurl's global setup and handle creation, so those one-time costs stay out
    // of the per-request figure.
    const long cpu_start = cpu_microseconds();
    for (unsigned i = 0; i < requests; ++i) {
        // A name of its own for each, or a server that keeps them answers 409.
        const std::string name = "repo-" + std::to_string(getpid()) + "-" + std::to_string(i);
        // libcurl keeps only a pointer to the POST data, so this string must outlive the perform
        // call. The name holds just letters, digits and dashes and needs no JSON escaping.
        const std::string body = R"({"clone_addr":"https://github.com/bench/)" + name +
                                 R"(.git","repo_name":")" + name +
                                 R"(","repo_owner":"ferolan","mirror":true,)"
                                 R"("mirror_interval":"120h0m0s","private":false,"service":"git"})";
        // Clears every option, so all are set again below, but the handle keeps its TLS session
        // cache between requests.
        curl_easy_reset(handle);
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, version);
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
        // A minimum, not a fixed version: TLS 1.3 can still be negotiated.
        curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(handle, CURLOPT_CAINFO, cafile.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &close_socket);
        curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, &bytes);
        const CURLcode result = curl_easy_perform(handle);
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        // One failed request ends the run before any figures are printed, so a line on stdout
        // stands for a full set of 201 replies.
        if (result != CURLE_OK || status != 201) {
            std::fprintf(stderr, "http-version: request %u: %s, status %ld\n", i,
                         curl_easy_strerror(result), status);
            return 1;
        }
        long used = 0;
        curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &used);
        // Counts the version actually negotiated, since asking for HTTP/2 over TLS can still end
        // in HTTP/1.1.
        http2 += used == CURL_HTTP_VERSION_2_0 ? 1 : 0;
        curl_off_t connect_us = 0;
        curl_off_t total_us = 0;
        // Both times run from the start of the transfer, so the total already contains the name
        // lookup, connect and TLS handshake.
        curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &connect_us);
        curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &total_us);
        appconnect.push_back(static_cast<long>(connect_us));
        total.push_back(static_cast<long>(total_us));
    }
    const long cpu = cpu_microseconds() - cpu_start;
    curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
    curl_global_cleanup();
    // Times are medians, bytes and CPU are means. With 10 requests, 4 of them over HTTP/2, the
    // label is "mixed". The byte totals are read only after the handle's cleanup.
    std::printf("%s %ld %ld %.1f %.1f %.1f\n",
                http2 == requests ? "h2"
                : http2 == 0      ? "h1"
                                  : "mixed",
                median(appconnect), median(total), static_cast<double>(bytes.sent) / requests,
                static_cast<double>(bytes.received) / requests,
                static_cast<double>(cpu) / requests);
    return 0;
}

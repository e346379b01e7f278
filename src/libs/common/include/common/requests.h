// The HTTP client: a request is described once and handed out as a cold observable of
// the response body. Each subscription runs exactly one transfer over libcurl,
// synchronously on the subscribing thread, and ends with one body and completion or with
// one error of the requests::Exception family (never thrown to the caller). No retries of
// its own and no caching; connections are kept: a transfer leaves its connection open for
// the next repeatable one to the same host whose pins name the address it went to, or that has
// the same pins (HTTP keep-alive, HTTP/2 where the server speaks it) while the server still keeps it (rested less than
// its announced "Keep-Alive" timeout less a second, else 50 s, and nothing to read on it), and a new connection resumes
// the TLS session of an earlier one. Transfers running at the same time use connections of their own. Unsubscribing
// abandons the transfer within one 50 ms poll step. libcurl must have been initialised (curl_global_init) by the
// program.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/request.h"
#include "common/requests_exception.h"
#include "common/url_parts.h"
#include "rx/rx.h"

namespace requests {

rx::observable<std::string> request(Request request);
// method: "GET", "POST", "PUT" or "DELETE" (exactly); resolveAddresses pin the URL's host
// and port, as libcurl reads them (parseUrl), to those addresses while TLS still checks the URL's
// host name (a host that is an IPv6 address cannot be pinned: the request fails); caBundlePath
// is the CA bundle (PEM file) that verifies the server, empty for the process's (setCaBundlePath).
// A URL libcurl does not accept fails the request before any transfer (see parseUrl).
// Repeatable as HTTP defines the methods: all but POST.
rx::observable<std::string> request(std::string url, std::string body, std::string filePath, Headers headers,
                                    std::int32_t timeoutMs, std::string method,
                                    std::vector<std::string> resolveAddresses, std::string caBundlePath = {});
rx::observable<std::string> get(std::string url, Headers headers, std::int32_t timeoutMs,
                                std::vector<std::string> resolveAddresses = {});
// Not repeatable: on a connection of its own.
rx::observable<std::string> post(std::string url, std::string body, Headers headers, std::int32_t timeoutMs,
                                 std::vector<std::string> resolveAddresses = {});
// A multipart form with one part "file" holding the file (its base name as file name).
rx::observable<std::string> postFile(std::string url, std::string filePath, Headers headers, std::int32_t timeoutMs,
                                     std::vector<std::string> resolveAddresses = {});

// The process's CA bundle (PEM file), which verifies the servers of transfers that name none
// of their own; set once at start-up before any transfer. Empty (never set): the system's
// certificate store.
void setCaBundlePath(const std::string& path);

// A new easy handle (the caller owns it: curl_easy_cleanup) with the client's settings:
// connect and total time-out, peer and host verification, redirects followed, no signals,
// and an abort when fewer than 1 byte per second arrive for 3 seconds.
// std::runtime_error "Cannot create curl easy handle!" when libcurl gives none.
CURL* createEasyHandle(const std::string& url, int timeoutMs);

// One transfer of `request` for `subscriber` (what a subscription runs).
void perform(const Request& request, const rx::subscriber<std::string>& subscriber);

// libcurl's write callback: appends the bytes to `body`.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, std::string* body);

}  // namespace requests

// One HTTP request as the HTTP client keeps it: the observable owns one copy and every
// subscription performs a transfer of it without changing it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace requests {

// Header name to value; each entry goes out as "name: value".
using Headers = std::unordered_map<std::string, std::string>;

struct Request {
    std::string url;       // full URL, scheme included
    std::string body;      // sent for POST and PUT, and for DELETE when not empty
    std::string filePath;  // a file to upload as the multipart part "file"; empty: none
    Headers headers;
    std::int32_t timeoutMs = 0;                 // connect and total time-out
    std::string method;                         // "GET", "POST", "PUT" or "DELETE", exactly
    std::vector<std::string> resolveAddresses;  // addresses to use for the URL's host instead of DNS
    std::string caBundlePath;                   // verifies the server; empty: the process's (setCaBundlePath)
    // The server may receive it twice without harm (a read). Only such a request goes on a
    // kept connection: when a kept connection ends before any byte of the reply, libcurl sends
    // the request again on a new one, though the server may have received and acted on it.
    // Any other request goes on a new connection, where a failure is told, never repeated.
    bool repeatable = false;
};

}  // namespace requests

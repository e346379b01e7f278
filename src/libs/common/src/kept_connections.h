// What the HTTP client keeps between its transfers, so that a request to a host it spoke to a
// moment ago pays no new TCP and TLS handshake, and one after the server dropped the
// connection resumes the TLS session instead of a full handshake:
//  - channels: multi handles, each keeping the connection of its last transfer (HTTP/1.1
//    keep-alive, or an HTTP/2 connection when the server speaks it). A transfer takes one for
//    its whole run, the one that last went to the same place when it is free, and gives it
//    back at its end, so parallel transfers on many threads never share a handle: libcurl's
//    shared connection cache is not safe across threads;
//  - the TLS sessions, in one share object that every transfer's easy handle uses, with a lock
//    per kind of data.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace requests::detail {

// One multi handle and what its last transfer left in it.
struct Channel {
    CURLM* multi = nullptr;
    std::string place;                  // scheme and authority of its last transfer's URL
    std::string pins;                   // the addresses that transfer pinned, "" when none
    std::vector<std::string> pinnedAt;  // "host:port" entries it put in the handle's name cache
    std::chrono::steady_clock::time_point lastUsed;

    Channel();
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
};

// A channel for a transfer to `place` (scheme and authority) pinned to `pins`: the free one
// that last went there, else another free one or a new one. Throws CurlException "multi curl
// cannot be initialized!" when libcurl gives no multi handle.
std::unique_ptr<Channel> takeChannel(const std::string& place, const std::string& pins);
// Back into the pool after the transfer has left it; `usable` false closes it instead (a multi
// handle that reported an error of its own).
void returnChannel(std::unique_ptr<Channel> channel, bool usable);

// The share object of the TLS sessions, for CURLOPT_SHARE.
CURLSH* tlsSessions();

// The scheme and authority of a URL ("https://host:port"), the scheme in lower case; the
// whole URL when it has no "://".
std::string placeOf(const std::string& url);

}  // namespace requests::detail

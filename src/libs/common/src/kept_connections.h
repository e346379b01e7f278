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
// A kept connection takes a request only while its server still keeps it: see mayReuse.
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
    // The socket of the connection its last transfer left open, CURL_SOCKET_BAD when none; the
    // socket stays libcurl's, and open while the channel rests (nothing runs the multi handle).
    curl_socket_t socket = CURL_SOCKET_BAD;
    std::string peer;          // the address that connection goes to, "" when unknown
    bool multiplexed = false;  // that connection speaks HTTP/2

    Channel();
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
};

// Whether the connection the channel kept may serve a transfer to the channel's place pinned to
// `pins` (comma-separated addresses, "" for none): it was made under the same pins, or it goes to
// one of the addresses `pins` names (the pins of a place grew or moved, say once a resolution of
// its name came in, and the address it was made to is among them). A transfer without pins
// resolves the name itself and takes no connection made to pinned addresses.
bool pinsAdmit(const Channel& channel, const std::string& pins);

// A channel for a transfer to `place` (scheme and authority) pinned to `pins`: the free one
// that last went there with the same pins, else one whose connection there the pins admit
// (pinsAdmit), else another free one or a new one. Throws CurlException "multi curl
// cannot be initialized!" when libcurl gives no multi handle.
std::unique_ptr<Channel> takeChannel(const std::string& place, const std::string& pins);
// Back into the pool after the transfer has left it; `usable` false closes it instead (a multi
// handle that reported an error of its own).
void returnChannel(std::unique_ptr<Channel> channel, bool usable);

// Whether the connection the channel kept may take a request: it rested less than
// `idleLimit`, and, over HTTP/1, its server has sent nothing since the last reply: neither the
// end of its stream nor the TLS close alert that comes first, which libcurl 7.88 takes for a
// live connection (its check peeks at one byte) and so sends the request into a connection
// the server has closed. True when the channel kept no connection (libcurl judges then). An
// HTTP/2 server may send frames of its own while the connection rests: libcurl reads them.
bool mayReuse(const Channel& channel, std::chrono::milliseconds idleLimit);

// The share object of the TLS sessions, for CURLOPT_SHARE.
CURLSH* tlsSessions();

// The scheme and authority of a URL ("https://host:port"), the scheme in lower case; the
// whole URL when it has no "://".
std::string placeOf(const std::string& url);

}  // namespace requests::detail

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

#include "common/url_parts.h"

namespace requests::detail {

// One multi handle and what its last transfer left in it.
struct Channel {
    CURLM* multi = nullptr;
    std::string place;                  // placeOf its connection's URL, "" when it knows of no connection
    std::string pins;                   // the addresses that connection was made under, "" when none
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

// What a transfer left in its channel's multi handle, read when it ended.
struct TransferEnd {
    std::string place;                       // placeOf the URL it ended at (after any redirect)
    curl_socket_t socket = CURL_SOCKET_BAD;  // the connection libcurl kept, CURL_SOCKET_BAD when none
    std::string peer;                        // the address that connection goes to
    bool multiplexed = false;                // that connection speaks HTTP/2
    bool madeConnection = false;             // the transfer opened a connection (it did not only ride a kept one)
};

// Whether the connection the channel kept may serve a transfer to the channel's place pinned to
// `pins` (comma-separated addresses, "" for none): it was made under the same pins, or it goes to
// one of the addresses `pins` names (the pins of a place grew or moved, say once a resolution of
// its name came in, and the address it was made to is among them). A transfer without pins
// resolves the name itself and takes no connection made to pinned addresses.
bool pinsAdmit(const Channel& channel, const std::string& pins);

// A channel for a transfer to `place` (placeOf its URL) pinned to `pins`: the free one
// that last went there with the same pins, else one whose connection there the pins admit
// (pinsAdmit), else a free one that keeps no connection, or a new one: a connection kept to
// another place stays there. Throws CurlException "multi curl cannot be initialized!" when
// libcurl gives no multi handle.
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

// Whether a transfer to `place` pinned to `pins` has to open a connection of its own
// (CURLOPT_FRESH_CONNECT) instead of the one the channel kept: the channel's connection goes to
// another place (or the channel knows of none), to an address the pins do not name (pinsAdmit),
// may no longer take a request (mayReuse), or the request may not go on a kept connection at
// all (`repeatable` false, see Request::repeatable). libcurl would otherwise reuse any
// connection of the handle that it takes for one to the URL's host and port, whatever pins made it.
bool needsOwnConnection(const Channel& channel, const std::string& place, const std::string& pins, bool repeatable);

// Records in the channel what a transfer that started to `place` pinned to `pins` left: the
// name cache entries it pinned (`pinnedAt`), and the connection libcurl kept with the pins it was
// made under: the transfer's when it opened it, else those the channel recorded for it already.
// A transfer that kept no connection, or ended at another place than it asked for (a redirect,
// whose connection no pins made), leaves the channel knowing of none: the handle may still hold
// an older connection, so the next transfer opens one of its own.
void keepConnection(Channel& channel, const std::string& place, const std::string& pins,
                    std::vector<std::string> pinnedAt, const TransferEnd& end);

// The share object of the TLS sessions, for CURLOPT_SHARE.
CURLSH* tlsSessions();

// The place of a URL as libcurl tells its connections apart, so that URLs whose connections it
// takes for one have one place: "scheme://host:port" of libcurl's own reading of the URL
// (parseUrl: the host as the transfer resolves it, the scheme's default port when none is
// written), the host in lower case; the user's name and password are left out, as libcurl
// reuses an HTTP connection whoever it was made for. A URL libcurl does not accept throws
// requests::CurlException (see parseUrl).
std::string placeOf(const UrlParts& parts);
std::string placeOf(const std::string& url);

}  // namespace requests::detail

// How long servers keep an idle connection open, as the client learns it from their
// "Keep-Alive: timeout=N" replies, and so how long a kept connection may rest before a request
// goes on it: the request has to reach the server before the server's own limit runs out, or
// it meets a connection the server is closing, fails and goes out again on a new one.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace requests::detail {

// The timeout a reply's header line announces ("Keep-Alive: timeout=5, max=100", the name in
// any case); none for another header or one without a usable timeout.
std::optional<std::chrono::seconds> keepAliveTimeout(std::string_view headerLine);

// Remembers what the server of `place` (scheme and authority) announced last.
void learnKeepAlive(const std::string& place, std::chrono::seconds timeout);

// How long a connection to `place` may have rested and still take a request: the server's
// announced timeout less the way there (a second, at most half of it); for a server that
// announced none, kDefaultKeepAlive less the same.
std::chrono::milliseconds idleLimit(const std::string& place);

// What a server that announces nothing is taken to keep: below the minute of common load
// balancers and the 75 s of common web servers.
constexpr std::chrono::seconds kDefaultKeepAlive{50};

}  // namespace requests::detail

// The ways the simulated web API can be told to misbehave on one path: an HTTP error, an
// error reply, a reply that ends the session, an empty or broken body, members of the
// wrong type, a reply that never comes, a connection dropped before the body, one closed
// after the request arrived, without a byte of reply, or one closed as the request arrives,
// before the service takes it; or the normal reply, late (any fault may come late: the
// simulator's fault entry holds the delay).
#pragma once

#include <optional>
#include <string>

namespace websim {

enum class ApiFault {
    None,
    Http500,
    Http404,
    ErrorReply,   // {"error": true, "message": ...}, after the service did the request's work
    Refused,      // {"error": true, "message": ...}, the request never reaching the service
    LoggedOut,    // {"error": true, "logged": false, ...}
    Empty200,     // 200 with an empty body
    InvalidJson,  // 200 with a body that is no JSON
    WrongType,    // the normal reply with every member's value of another type
    Stall,        // no reply until the client gives up (or the simulator stops)
    Drop,         // the headers, then the connection closes without the body
    Hangup,       // the request received (and recorded), then the connection closes with no reply
    Lost,         // the request received, then the connection closes before the service takes it
    Slow,         // the normal reply, after the entry's delay
};

// "none", "500", "404", "error", "refuse", "logout", "empty", "invalid", "wrongtype", "stall",
// "drop", "hangup", "lost", "slow".
std::optional<ApiFault> parseApiFault(const std::string& name);

// The normal reply with each top-level member's value ("error" and "logged" aside)
// replaced by one of another type (a text that is no JSON object comes back unchanged).
std::string withWrongTypes(const std::string& body);

}  // namespace websim

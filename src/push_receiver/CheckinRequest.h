// The body of the device check-in: a serialized AndroidCheckinRequest that
// announces a Chrome browser on Linux, with the ids once they are known.
#pragma once

#include <string>

// Builds and serializes the request. An empty android id or security token
// leaves its field out. Throws std::runtime_error when an id is not the decimal
// text of an unsigned 64-bit number, or "Cannot create checkin request" when
// the message cannot be serialized.
std::string makeCheckinRequest(const std::string& androidId, const std::string& securityToken);

// Framing of the push connection: message tags, the version byte and
// length-delimited protobuf encoding (a varint size, then the message).
#pragma once

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <string>

namespace mcs {

constexpr std::uint8_t kVersion = 41;

enum Tag : std::uint8_t {
    HeartbeatPingTag = 0,
    HeartbeatAckTag = 1,
    LoginRequestTag = 2,
    LoginResponseTag = 3,
    DataMessageStanzaTag = 8,
};

// Appends `value` as a protobuf base-128 varint.
void appendVarint(std::string& out, std::uint64_t value);

// The message's serialized size as a varint, then its bytes. Required fields
// are not checked: the receiver never sends a message it did not fill.
std::string serializeDelimited(const google::protobuf::MessageLite& message);

// One frame: the tag byte, then the length-delimited message.
std::string frame(std::uint8_t tag, const google::protobuf::MessageLite& message);

}  // namespace mcs

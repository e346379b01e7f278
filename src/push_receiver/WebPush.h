// Web-push key material of the receiver and the decryption of one received
// data message into the text of the push message.
#pragma once

#include "mcs.pb.h"

#include <string>

struct WebPushKeys {
    std::string privateKey;  // P-256 private scalar, big-endian, 32 bytes
    std::string publicKey;   // uncompressed public point (0x04, X, Y), 65 bytes
    std::string authSecret;  // 16 random bytes shared with the sender
};

// A new key pair and auth secret. Throws std::runtime_error
// "firebase generateKeys failed, error : <code>".
WebPushKeys generateKeys();

// The first app-data entry whose key equals `key` byte for byte, or an empty
// entry (neither key nor value set) when there is none.
mcs_proto::AppData findAppData(const mcs_proto::DataMessageStanza& message, const std::string& key);

// The plaintext of the message's payload. Throws std::runtime_error with
// "crypto-key is missing", "salt is missing",
// "Firebase : cannot extract parameters, error : <code>" or
// "Firebase : cannot decrypt fb message, error : <code>".
std::string decryptMessage(const mcs_proto::DataMessageStanza& message, const WebPushKeys& keys);

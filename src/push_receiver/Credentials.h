// The receiver's registration state: web-push keys, the check-in ids and the
// FCM token. Produced by a registration, stored in the receiver's settings file,
// consumed by the listening flow, the MCS client and its parser.
#pragma once

#include <string>

struct Credentials {
    std::string privateKey;     // P-256 private scalar, 32 raw bytes
    std::string publicKey;      // uncompressed P-256 point, 65 raw bytes
    std::string authSecret;     // web-push auth secret, 16 raw bytes
    std::string androidId;      // decimal text of an unsigned 64-bit number
    std::string securityToken;  // decimal text of an unsigned 64-bit number
    std::string token;          // FCM registration token

    bool operator==(const Credentials& o) const {
        return privateKey == o.privateKey && publicKey == o.publicKey && authSecret == o.authSecret &&
               androidId == o.androidId && securityToken == o.securityToken && token == o.token;
    }
    bool operator!=(const Credentials& o) const { return !(*this == o); }
};

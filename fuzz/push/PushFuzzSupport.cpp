/*
 * Builds one receiver key set from constants, once per process, and hands it out both as keys and
 * inside credentials, so that the messages encrypted here decrypt in any target that uses either.
 */
#include "PushFuzzSupport.h"

#include "AesgcmDecrypt.h"
#include "FuzzSupport.h"
#include "PushTestSupport.h"

#include <cstdint>
#include <stdexcept>

namespace pushfuzz {

const WebPushKeys& receiverKeys() {
    static const WebPushKeys keys = [] {
        WebPushKeys k;
        std::uint8_t scalar[aesgcm::kPrivateKeySize];
        for (std::size_t i = 0; i < sizeof scalar; ++i) scalar[i] = static_cast<std::uint8_t>(i + 1);
        std::uint8_t point[aesgcm::kPublicKeySize];
        if (aesgcm::p256PublicKeyOf(scalar, point) != aesgcm::Ok) throw std::logic_error("fuzz key");
        k.privateKey.assign(reinterpret_cast<const char*>(scalar), sizeof scalar);
        k.publicKey.assign(reinterpret_cast<const char*>(point), sizeof point);
        // The literal is 16 characters long; a larger kAuthSecretSize would make this constructor
        // read past it.
        k.authSecret = std::string("fuzz-auth-secret", aesgcm::kAuthSecretSize);
        return k;
    }();
    return keys;
}

Credentials receiverCredentials() {
    Credentials c;
    c.privateKey = receiverKeys().privateKey;
    c.publicKey = receiverKeys().publicKey;
    c.authSecret = receiverKeys().authSecret;
    c.androidId = "5150123456789012345";
    c.securityToken = "8123456789012345678";
    c.token = "fuzz-token";
    return c;
}

std::vector<mcs_proto::DataMessageStanza> encryptedMessages() {
    tkxfuzz::useQtApplication();
    std::string long300(300, 'x');
    // The cast wraps at 256, so the 300 characters cover every byte value, NUL included.
    for (std::size_t i = 0; i < long300.size(); ++i) long300[i] = static_cast<char>(i);
    const std::vector<pushtest::PeerJob> jobs = {
        {R"({"event":"show_text","text":"hello"})", 4096, {0}},
        {long300, 64, {7, 0, 20, 3}},
        {"abcdef", 3, {0}},
    };
    const auto messages = pushtest::encryptWithPeer(receiverKeys(), jobs);
    std::vector<mcs_proto::DataMessageStanza> out;
    // Relies on the messages coming back in job order, as each record size is read from jobs[i];
    // the ids become "0:1", "0:2" and "0:3".
    for (std::size_t i = 0; i < messages.size(); ++i)
        out.push_back(pushtest::dataMessage(messages[i], "0:" + std::to_string(i + 1), jobs[i].rs));
    return out;
}

}  // namespace pushfuzz

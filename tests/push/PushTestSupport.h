// Helpers shared by the receiver's tests: byte texts in hex, the independent
// "aesgcm" sender (a Python script), protoc's raw decoder, and a temp folder.
#pragma once

#include "WebPush.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace pushtest {

std::string fromHex(const std::string& hex);  // blanks allowed between bytes
std::string toHex(const std::string& bytes);

// One message to encrypt with the independent sender.
struct PeerJob {
    std::string plaintext;
    unsigned rs = 4096;
    std::vector<int> padding{0};  // per record; the last value repeats
};
struct PeerMessage {
    std::string dh;          // base64url, the sender's public point
    std::string salt;        // base64url
    std::string ciphertext;  // raw bytes
    int records = 0;
};
// Encrypts every job for the given receiver keys, in one run of the sender.
std::vector<PeerMessage> encryptWithPeer(const WebPushKeys& receiver, const std::vector<PeerJob>& jobs);

// A data message as the push server sends it, carrying `message`.
mcs_proto::DataMessageStanza dataMessage(const PeerMessage& message, const std::string& persistentId = "0:1",
                                         unsigned rs = 4096);

// protoc --decode_raw of the bytes.
std::string decodeRaw(const std::string& bytes);

}  // namespace pushtest

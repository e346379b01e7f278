// The sending side of web-push "aesgcm" encryption, as a push service applies
// it to a message for one subscription, plus the base64url helpers the
// simulator needs. Written on its own so that it checks the receiver's
// decryption instead of mirroring it.
#pragma once

#include <string>

namespace pushsim {

std::string b64urlEncode(const std::string& bytes);
// Accepts text with or without '=' padding; throws std::runtime_error on a bad character.
std::string b64urlDecode(const std::string& text);

struct EncryptedPush {
    std::string ciphertext;  // one record: the AES-128-GCM output with its 16-byte tag
    std::string cryptoKey;   // value of the "crypto-key" header: "dh=<sender public key>"
    std::string encryption;  // value of the "encryption" header: "salt=<salt>"
};

// Encrypts `plaintext` for the subscription's public key (65-byte uncompressed
// P-256 point) and auth secret (16 bytes) with a new sender key and salt.
// Throws std::runtime_error when a key is unusable.
EncryptedPush encryptAesgcm(const std::string& plaintext, const std::string& receiverPublicKey,
                            const std::string& authSecret);

}  // namespace pushsim

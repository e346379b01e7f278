/*
 * Makes the receiver's web-push keys and decrypts data messages with them. decryptMessage looks up
 * two entries of the message through findAppData, extracts the salt, dh and record size from their
 * texts and decrypts the payload with these and the receiver's own keys. A missing entry or a code
 * other than aesgcm::Ok is thrown as std::runtime_error, which the caller has to catch.
 */
#include "WebPush.h"

#include "AesgcmDecrypt.h"

#include <QDebug>

#include <openssl/crypto.h>

#include <stdexcept>
#include <vector>

namespace {

// The value alphabet in HeaderParams.h has no '=', so base64 padding has to go. Only the end of
// the whole text is trimmed: "salt=AbCd==" becomes "salt=AbCd".
std::string withoutTrailingPadding(std::string text) {
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// The length is passed along because key bytes may include zeros, which would end a C string
// early.
std::string bytes(const std::uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

}  // namespace

WebPushKeys generateKeys() {
    std::uint8_t privateKey[aesgcm::kPrivateKeySize] = {};
    std::uint8_t publicKey[aesgcm::kPublicKeySize] = {};
    std::uint8_t authSecret[aesgcm::kAuthSecretSize] = {};
    const int code = aesgcm::webpushGenerateKeys(privateKey, publicKey, authSecret);
    WebPushKeys keys;
    if (code == aesgcm::Ok) {
        keys = {bytes(privateKey, sizeof privateKey), bytes(publicKey, sizeof publicKey),
                bytes(authSecret, sizeof authSecret)};
    }
    // Done before the throw below, so the stack copies are wiped on success and failure alike.
    // OPENSSL_cleanse is used since a plain memset of a buffer that is not read again may be
    // optimised away.
    OPENSSL_cleanse(privateKey, sizeof privateKey);
    OPENSSL_cleanse(authSecret, sizeof authSecret);
    if (code != aesgcm::Ok) {
        throw std::runtime_error("firebase generateKeys failed, error : " + std::to_string(code));
    }
    qDebug() << "Generated keys sizes:";
    qDebug() << "  Public key:" << keys.publicKey.size() << "bytes";
    qDebug() << "  Private key:" << keys.privateKey.size() << "bytes";
    qDebug() << "  Auth secret:" << keys.authSecret.size() << "bytes";
    return keys;
}

// The first entry with exactly this key wins. Without a match the result is an empty AppData,
// whose has_key() is false; decryptMessage relies on that to detect a missing entry.
mcs_proto::AppData findAppData(const mcs_proto::DataMessageStanza& message, const std::string& key) {
    for (const mcs_proto::AppData& entry : message.app_data()) {
        if (entry.key() == key) return entry;
    }
    return {};
}

std::string decryptMessage(const mcs_proto::DataMessageStanza& message, const WebPushKeys& keys) {
    const mcs_proto::AppData cryptoKey = findAppData(message, "crypto-key");
    if (!cryptoKey.has_key() || !cryptoKey.has_value()) throw std::runtime_error("crypto-key is missing");
    const mcs_proto::AppData encryption = findAppData(message, "encryption");
    if (!encryption.has_key() || !encryption.has_value()) throw std::runtime_error("salt is missing");

    const std::string cryptoKeyText = withoutTrailingPadding(cryptoKey.value());
    const std::string encryptionText = withoutTrailingPadding(encryption.value());
    std::uint8_t salt[aesgcm::kSaltSize] = {};
    std::uint8_t dh[aesgcm::kPublicKeySize] = {};
    std::uint32_t recordSize = 0;
    int code = aesgcm::extractAesgcmParams(cryptoKeyText, encryptionText, salt, dh, &recordSize);
    if (code != aesgcm::Ok) {
        throw std::runtime_error("Firebase : cannot extract parameters, error : " + std::to_string(code));
    }

    const std::string& ciphertext = message.payload();
    std::vector<std::uint8_t> plaintext(aesgcm::aesgcmPlaintextMaxLength(recordSize, ciphertext.size()));
    // Goes in as the capacity of the buffer and comes back as the number of bytes decrypted, which
    // may be smaller than the upper bound allocated above.
    std::size_t length = plaintext.size();
    code = aesgcm::webpushAesgcmDecrypt(keys.privateKey, keys.authSecret, bytes(salt, sizeof salt),
                                        bytes(dh, sizeof dh), recordSize, ciphertext, plaintext.data(), &length);
    if (code != aesgcm::Ok) {
        // A failed run may have left part of the text in the buffer, so it is wiped before the
        // exception frees it.
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        throw std::runtime_error("Firebase : cannot decrypt fb message, error : " + std::to_string(code));
    }
    // Cut to length, so that unused bytes at the end of the buffer do not become part of the text.
    return std::string(reinterpret_cast<const char*>(plaintext.data()), length);
}

// The receiver's side of the web-push "aesgcm" content encoding: P-256 key
// generation, the parameters of the "Crypto-Key" and "Encryption" values, and
// record decryption (ECDH, HKDF-SHA-256, AES-128-GCM over OpenSSL).
// Every routine returns 0 or one of the negative codes below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace aesgcm {

enum Code : int {
    Ok = 0,
    OutOfMemory = -1,    // allocation, or a plaintext buffer below the bound
    BadPrivateKey = -2,  // private key cannot be written out or imported
    BadPublicKey = -3,   // public key cannot be written out, or dh is not a P-256 point
    EcdhFailed = -4,
    KeyInfoFailed = -5,  // a public key cannot be encoded into the key or nonce info
    DecryptFailed = -6,  // record size too small, too short, only tags, cipher or tag failure
    BadPadding = -7,
    ShortRecord = -9,  // a record of 16 bytes or less
    EmptyCiphertext = -11,
    HkdfFailed = -12,
    BadEncryptionHeader = -13,
    BadCryptoKeyHeader = -14,
    BadRecordSize = -15,
    BadSalt = -16,
    BadDh = -17,
    BadAuthSecret = -20,
    KeyGenerationFailed = -21,
    Truncated = -22,  // the ciphertext ends on a full record: the short last one is missing
};

constexpr std::size_t kPrivateKeySize = 32;
constexpr std::size_t kPublicKeySize = 65;
constexpr std::size_t kAuthSecretSize = 16;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kTagSize = 16;
constexpr std::uint32_t kDefaultRecordSize = 4096;

// A new P-256 key pair (private scalar, uncompressed public point) and a random
// auth secret.
int webpushGenerateKeys(std::uint8_t privateKey[kPrivateKeySize], std::uint8_t publicKey[kPublicKeySize],
                        std::uint8_t authSecret[kAuthSecretSize]);

// The uncompressed public point of a private scalar; BadPrivateKey when the
// scalar is not a valid P-256 private key.
int p256PublicKeyOf(const std::uint8_t privateKey[kPrivateKeySize], std::uint8_t publicKey[kPublicKeySize]);

// Reads the salt and record size from the first entry of `encryption` and the
// sender's public point ("dh") from the "Crypto-Key" entry its keyid selects
// (the first entry without a keyid). A record size that is negative, does not
// fit in 32 bits, or leaves no room for the tag in 32 bits is refused.
int extractAesgcmParams(std::string_view cryptoKey, std::string_view encryption, std::uint8_t salt[kSaltSize],
                        std::uint8_t dh[kPublicKeySize], std::uint32_t* recordSize);

// The most plaintext a ciphertext of `length` bytes can hold; 0 when none.
std::size_t aesgcmPlaintextMaxLength(std::uint32_t recordSize, std::size_t length);

// Decrypts `ciphertext` into `plaintext`. `*plaintextLength` is the buffer size
// on entry and the plaintext length on success. The receiver's public key is
// computed from `privateKey`.
int webpushAesgcmDecrypt(std::string_view privateKey, std::string_view authSecret, std::string_view salt,
                         std::string_view dh, std::uint32_t recordSize, std::string_view ciphertext,
                         std::uint8_t* plaintext, std::size_t* plaintextLength);

}  // namespace aesgcm

/*
 * Encrypts and decrypts with AES-256-CBC, taking key and IV from EVP_BytesToKey over the
 * passphrase and salt. encryptString puts the salt in front of the ciphertext; the decrypting side
 * is told where the salt lies and takes everything after it as ciphertext. Passphrase, salt and
 * iteration count must be the same on both sides. decryptString is a wrapper that turns the
 * SecureBuffer from decryptWithPassphrase into a string.
 */
#include "common/string_encryption.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace {

constexpr std::size_t kSaltLength = 8;  // what EVP_BytesToKey reads
constexpr int kBlock = 16;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Key and IV, cleansed however the scope is left.
struct KeyMaterial {
    unsigned char key[64] = {};
    unsigned char iv[16] = {};
    KeyMaterial() = default;
    // Not copyable, so that the key stays in one place.
    KeyMaterial(const KeyMaterial&) = delete;
    KeyMaterial& operator=(const KeyMaterial&) = delete;
    ~KeyMaterial() {
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(iv, sizeof iv);
    }
    // EVP_BytesToKey over SHA-256 for AES-256-CBC; the salt may be null (no salt), an
    // empty passphrase is passed as none.
    void derive(const unsigned char* salt, const void* passphrase, std::size_t passphraseLength, int iterations) {
        // OpenSSL takes the length as an int, so a longer passphrase is refused before the cast.
        if (passphraseLength > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            throw std::runtime_error("EVP_BytesToKey failed");
        const int keyLength = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha256(), salt,
                                             passphraseLength ? static_cast<const unsigned char*>(passphrase) : nullptr,
                                             static_cast<int>(passphraseLength), iterations, key, iv);
        // AES-256 has a 32-byte key; EVP_BytesToKey returns 0 on an error.
        if (keyLength != 32) throw std::runtime_error("EVP_BytesToKey failed");
    }
};

int checkedLength(std::size_t length) {
    // The margin of two blocks keeps the length plus padding within an int, as OpenSSL counts its
    // output in ints.
    if (length > static_cast<std::size_t>(std::numeric_limits<int>::max() - 2 * kBlock))
        throw std::length_error("data too long to encrypt");
    return static_cast<int>(length);
}

}  // namespace

std::string encryptString(const std::string& passphrase, const std::string& plaintext, const std::string& salt,
                          int iterations) {
    if (salt.size() < kSaltLength) throw std::invalid_argument("the salt must be at least 8 bytes");
    if (iterations <= 0) throw std::invalid_argument("iterations must be > 0");
    KeyMaterial material;
    material.derive(reinterpret_cast<const unsigned char*>(salt.data()), passphrase.data(), passphrase.size(),
                    iterations);
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) throw std::runtime_error("EVP_CIPHER_CTX_new failed");
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, material.key, material.iv) != 1)
        throw std::runtime_error("EVP_EncryptInit_ex failed");
    const int inputLength = checkedLength(plaintext.size());
    // Padding adds 1 to 16 bytes, so one extra block is enough: 5 bytes become 16, and 16 become
    // 32.
    std::string ciphertext(static_cast<std::size_t>(inputLength) + kBlock, '\0');
    int produced = 0, last = 0;
    auto* out = reinterpret_cast<unsigned char*>(ciphertext.data());
    if (EVP_EncryptUpdate(context.get(), out, &produced, reinterpret_cast<const unsigned char*>(plaintext.data()),
                          inputLength) != 1)
        throw std::runtime_error("EVP_EncryptUpdate failed");
    // The last block goes right after what the update wrote: for 20 bytes of input the update
    // gives 16 and this call another 16.
    if (EVP_EncryptFinal_ex(context.get(), out + produced, &last) != 1)
        throw std::runtime_error("EVP_EncryptFinal_ex failed");
    ciphertext.resize(static_cast<std::size_t>(produced + last));
    // The whole salt is stored, though the derivation reads only its first 8 bytes. With a 12-byte
    // salt, decryption needs offset 0 and salt length 12.
    return salt + ciphertext;
}

std::string decryptString(const std::string& passphrase, const std::string& data, unsigned saltOffset,
                          unsigned saltLength, int iterations) {
    // The string position error of the standard library for data shorter than the salt.
    (void)data.substr(static_cast<std::size_t>(saltOffset) + saltLength, 0);
    SecureBuffer plain = decryptWithPassphrase(passphrase.data(), passphrase.size(), data.data(), data.size(),
                                               saltOffset, saltLength, iterations);
    return plain.toString();
}

// The payload is read as a prefix of saltOffset bytes, which is ignored, then the salt, then the
// ciphertext. With offset 8, salt length 8 and 48 bytes in all, 32 bytes are decrypted.
SecureBuffer decryptWithPassphrase(const void* passphrase, std::size_t passphraseLength, const void* payload,
                                   std::size_t payloadLength, unsigned saltOffset, unsigned saltLength,
                                   int iterations) {
    if (iterations <= 0) throw std::invalid_argument("iterations must be > 0");
    // Compared by subtraction, so that no sum can wrap: for 10 bytes with offset 4 and salt length
    // 8, the 6 bytes left are too few.
    if (payloadLength < saltOffset || payloadLength - saltOffset < saltLength)
        throw std::out_of_range("invalid salt range");
    // EVP_BytesToKey reads 8 bytes of salt whatever its length: a shorter one would be
    // completed by whatever follows it in memory.
    if (saltLength != 0 && saltLength < kSaltLength) throw std::invalid_argument("the salt must be at least 8 bytes");
    const auto* bytes = static_cast<const unsigned char*>(payload);
    // A salt length of 0 derives without a salt; saltOffset bytes are still skipped.
    const unsigned char* salt = saltLength ? bytes + saltOffset : nullptr;
    const unsigned char* ciphertext = bytes + saltOffset + saltLength;
    const int ciphertextLength = checkedLength(payloadLength - saltOffset - saltLength);

    KeyMaterial material;
    material.derive(salt, passphrase, passphraseLength, iterations);
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) throw std::runtime_error("EVP_CIPHER_CTX_new failed");
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, material.key, material.iv) != 1)
        throw std::runtime_error("EVP_DecryptInit_ex failed");
    // The update may write up to a block more than its input, so the buffer is larger than the
    // ciphertext.
    SecureBuffer plain(static_cast<std::size_t>(ciphertextLength) + 32);
    int produced = 0, last = 0;
    if (EVP_DecryptUpdate(context.get(), plain.data(), &produced, ciphertext, ciphertextLength) != 1)
        throw std::runtime_error("EVP_DecryptUpdate failed");
    // The padding is checked and removed here. A wrong passphrase or damaged data usually shows up
    // as this failure.
    if (EVP_DecryptFinal_ex(context.get(), plain.data() + produced, &last) != 1)
        throw std::runtime_error("EVP_DecryptFinal_ex failed");
    // Cuts the buffer to the real length; the shrinking resize also wipes the bytes behind it.
    plain.resize(static_cast<std::size_t>(produced + last));
    return plain;
}

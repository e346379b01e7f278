/*
 * Encrypts text with a key derived from a passphrase and packs marker, salt and ciphertext into
 * one Base64 string. The discovery form only wraps a domain in JSON before taking the same path.
 */
#include "PayloadMaker.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <vector>

#include "Base64Text.h"

namespace websim {

std::string encryptPayloadText(const std::string& plaintext, const std::string& passphrase) {
    unsigned char salt[8];
    RAND_bytes(salt, sizeof salt);
    unsigned char key[32];
    unsigned char iv[16];
    // One SHA-256 round derives both key and IV from salt and passphrase; the return value is the
    // key length, 32.
    if (EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha256(), salt, reinterpret_cast<const unsigned char*>(passphrase.data()),
                       int(passphrase.size()), 1, key, iv) != 32)
        throw std::runtime_error("EVP_BytesToKey failed");
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // Padding adds 1 to 16 bytes, so 20 bytes of text become 32 and the spare 32 suffice.
    std::vector<unsigned char> cipher(plaintext.size() + 32);
    int n1 = 0;
    int n2 = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1 ||
        EVP_EncryptUpdate(ctx.get(), cipher.data(), &n1, reinterpret_cast<const unsigned char*>(plaintext.data()),
                          int(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipher.data() + n1, &n2) != 1)
        throw std::runtime_error("payload encryption failed");
    std::string block = "Salted__";
    // The salt travels in clear because the reader needs it to derive the same key.
    block.append(reinterpret_cast<const char*>(salt), sizeof salt);
    block.append(reinterpret_cast<const char*>(cipher.data()), size_t(n1 + n2));

    return simb64::encode(block);
}

std::string makeDiscoveryPayload(const std::string& domain, const std::string& passphrase) {
    return encryptPayloadText(nlohmann::json{{"h", domain}}.dump(), passphrase);
}

}  // namespace websim

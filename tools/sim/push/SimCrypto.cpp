/*
 * Encrypts a text for one push subscription by chaining OpenSSL primitives, and converts bytes to
 * and from base64url. encryptAesgcm drives the rest: it turns the receiver's point into a key,
 * agrees on a secret with a sender key made for that call, and stretches the secret through hkdf
 * into a content key and a nonce. The sender's public key and the salt travel with the ciphertext,
 * because the receiver needs both to derive the same values. There is no shared mutable state, and
 * the OpenSSL objects are held by unique_ptr so that a throw midway still frees them.
 */
#include "SimCrypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace pushsim {
namespace {

// A character's position is its 6-bit value, so the order matters to both the encoder and the
// decoder.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::string hmacSha256(const std::string& key, const std::string& data) {
    unsigned char out[32];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len))
        throw std::runtime_error("HMAC failed");
    return std::string(reinterpret_cast<char*>(out), len);
}

// HKDF (RFC 5869) with SHA-256, for outputs of at most one block.
std::string hkdf(const std::string& salt, const std::string& ikm, const std::string& info, std::size_t length) {
    // Extract, then a single expand step whose block counter is the byte 1. One HMAC gives 32
    // bytes, so a larger length would come back short without an error.
    const std::string prk = hmacSha256(salt, ikm);
    return hmacSha256(prk, info + '\x01').substr(0, length);
}

// Big-endian: 65 becomes the bytes 00 41. Values above 65535 lose their upper bits.
std::string be16(std::size_t v) { return std::string{static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)}; }

Pkey publicKeyFromPoint(const std::string& point) {
    // The marker byte 04, then 32 bytes each for x and y, make 65.
    if (point.size() != 65 || point[0] != '\x04')
        throw std::runtime_error("receiver public key is not an uncompressed P-256 point");
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    char group[] = "prime256v1";
    // OSSL_PARAM takes non-const pointers and does not copy, so this buffer must live until
    // EVP_PKEY_fromdata returns.
    std::string copy = point;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                           OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, copy.data(), copy.size()),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) <= 0)
        throw std::runtime_error("receiver public key is not on the curve");
    return Pkey(key);
}

std::string ecdh(EVP_PKEY* own, EVP_PKEY* peer) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(own, nullptr));
    // The first derive call, with a null buffer, only asks for the size; the second writes the
    // secret and sets its actual length.
    std::size_t len = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), peer) <= 0 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &len) <= 0)
        throw std::runtime_error("ECDH failed");
    std::string secret(len, '\0');
    if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &len) <= 0)
        throw std::runtime_error("ECDH failed");
    secret.resize(len);
    return secret;
}

}  // namespace

std::string b64urlEncode(const std::string& bytes) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(acc >> bits) & 0x3f];
        }
    }
    // Left-over bits are padded with zeros on the right, without '='. The byte FF gives 63 '_',
    // then the bits 11 become 110000, 48, 'w'.
    if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 0x3f];
    return out;
}

std::string b64urlDecode(const std::string& text) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        // Searching exactly 64 characters keeps the array's terminating NUL from matching a NUL in
        // the text.
        const char* p = std::char_traits<char>::find(kAlphabet, 64, c);
        if (!p) throw std::runtime_error("not base64url");
        acc = (acc << 6) | static_cast<std::uint32_t>(p - kAlphabet);
        bits += 6;
        // "_w" collects 12 bits, of which the upper eight give FF; the four left over are dropped.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

EncryptedPush encryptAesgcm(const std::string& plaintext, const std::string& receiverPublicKey,
                            const std::string& authSecret) {
    const Pkey receiver = publicKeyFromPoint(receiverPublicKey);
    Pkey sender(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!sender) throw std::runtime_error("sender key generation failed");
    unsigned char point[65];
    std::size_t pointLen = 0;
    if (!EVP_PKEY_get_octet_string_param(sender.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point,
                                         &pointLen) ||
        pointLen != 65)
        throw std::runtime_error("sender public key not available");
    const std::string senderPublic(reinterpret_cast<char*>(point), pointLen);

    std::string salt(16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), 16);

    const std::string shared = ecdh(sender.get(), receiver.get());
    // The auth secret serves as the salt here. The NUL is appended separately because it is part
    // of the info string.
    const std::string ikm = hkdf(authSecret, shared, std::string("Content-Encoding: auth", 22) + '\0', 32);
    // Both sides must build these 140 bytes identically, receiver key first; swapping the keys
    // would change the content key and the nonce.
    const std::string context = std::string("P-256", 5) + '\0' + be16(65) + receiverPublicKey + be16(65) + senderPublic;
    const std::string cek = hkdf(salt, ikm, std::string("Content-Encoding: aesgcm", 24) + '\0' + context, 16);
    const std::string nonce = hkdf(salt, ikm, std::string("Content-Encoding: nonce", 23) + '\0' + context, 12);

    // One record: two bytes of padding length (no padding), then the text.
    const std::string record = be16(0) + plaintext;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // GCM keeps the length, so the text "hi" makes a 4-byte record and 20 bytes with the tag.
    std::string out(record.size() + 16, '\0');
    int len = 0, total = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (!ctx ||
        !EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, reinterpret_cast<const unsigned char*>(cek.data()),
                            reinterpret_cast<const unsigned char*>(nonce.data())) ||
        !EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(record.data()),
                           static_cast<int>(record.size())))
        throw std::runtime_error("encryption failed");
    total = len;
    if (!EVP_EncryptFinal_ex(ctx.get(), o + total, &len)) throw std::runtime_error("encryption failed");
    total += len;
    // The tag exists only after the final step, and goes directly behind the ciphertext.
    if (!EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, o + total)) throw std::runtime_error("no tag");
    out.resize(static_cast<std::size_t>(total) + 16);
    return EncryptedPush{out, "dh=" + b64urlEncode(senderPublic), "salt=" + b64urlEncode(salt)};
}

}  // namespace pushsim

/*
 * Decrypts Web Push messages in the "aesgcm" content encoding and makes the receiver's keys for
 * them. The message headers yield the salt, the sender's point and the record size; decryption
 * takes these with the receiver's private key and auth secret. It imports both keys, runs ECDH and
 * HKDF to get one content key and one base nonce, then opens the records in order into the
 * caller's buffer, whose size is computed beforehand from the same record arithmetic. No state is
 * kept between calls, and outputs that come with a status code count only after Ok.
 */
#include "AesgcmDecrypt.h"

#include "Base64Url.h"
#include "HeaderParams.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace aesgcm {
namespace {

// The deleters let unique_ptr own OpenSSL objects, so each early return below frees what was made
// up to that point.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
// The clearing variant wipes the number before freeing it, because these bignums hold private
// scalars.
struct BnClearFree {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct GroupFree {
    void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnClearFree>;
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree>;
using Params = std::unique_ptr<OSSL_PARAM, ParamFree>;

constexpr char kGroupName[] = "prime256v1";
constexpr std::size_t kSecretSize = 32;
constexpr std::size_t kContentKeySize = 16;
constexpr std::size_t kNonceSize = 12;
// Each decrypted record opens with a big-endian 16-bit count of the padding bytes that follow it.
constexpr std::size_t kPaddingLengthSize = 2;

// Wipes key material on every way out of a function.
template <std::size_t N>
struct Secret {
    std::uint8_t bytes[N] = {};
    ~Secret() { OPENSSL_cleanse(bytes, N); }
};

// Reinterprets without copying, so the pointer lives only as long as the viewed data.
const std::uint8_t* u8(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Builds a key from the collected parameters; selection says whether they form a key pair or a
// public key alone. The builder refers to pushed values until OSSL_PARAM_BLD_to_param runs here,
// so callers must keep their bignum and point bytes alive across this call. Null means any step
// failed.
Pkey pkeyFromData(OSSL_PARAM_BLD* bld, int selection) {
    Params params(OSSL_PARAM_BLD_to_param(bld));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, selection, params.get()) <= 0) {
        return nullptr;
    }
    return Pkey(raw);
}

// The receiver's key pair from its private scalar; fills the public point too.
Pkey importPrivateKey(std::string_view privateKey, std::uint8_t publicKey[kPublicKeySize]) {
    if (privateKey.size() != kPrivateKeySize) return nullptr;
    // Deriving the point here, instead of taking it from the caller, keeps the two halves of the
    // pair in agreement. It also refuses a scalar outside the curve's range.
    if (p256PublicKeyOf(u8(privateKey), publicKey) != Ok) return nullptr;
    Bn d(BN_bin2bn(u8(privateKey), static_cast<int>(privateKey.size()), nullptr));
    ParamBld bld(OSSL_PARAM_BLD_new());
    if (!d || !bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey, kPublicKeySize)) {
        return nullptr;
    }
    return pkeyFromData(bld.get(), EVP_PKEY_KEYPAIR);
}

// The sender's public point; importing it checks that it lies on the curve.
Pkey importPublicKey(std::string_view point) {
    // Only the uncompressed form is taken: the byte 0x04, then two 32-byte coordinates, 65 bytes
    // in all. The length is tested first, so point[0] is not read from an empty view.
    if (point.size() != kPublicKeySize || point[0] != 0x04) return nullptr;
    ParamBld bld(OSSL_PARAM_BLD_new());
    if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size())) {
        return nullptr;
    }
    return pkeyFromData(bld.get(), EVP_PKEY_PUBLIC_KEY);
}

// Runs HKDF extract and expand in one go, the default mode of this OpenSSL context. An output of
// any other length than asked for counts as failure.
bool hkdfSha256(const std::uint8_t* salt, std::size_t saltLength, const std::uint8_t* key, std::size_t keyLength,
                const std::uint8_t* info, std::size_t infoLength, std::uint8_t* out, std::size_t outLength) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    std::size_t length = outLength;
    return ctx && EVP_PKEY_derive_init(ctx.get()) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) > 0 &&
           EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt, static_cast<int>(saltLength)) > 0 &&
           EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), key, static_cast<int>(keyLength)) > 0 &&
           EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info, static_cast<int>(infoLength)) > 0 &&
           EVP_PKEY_derive(ctx.get(), out, &length) > 0 && length == outLength;
}

// "Content-Encoding: <label>" NUL "P-256" NUL, then the two length-prefixed
// public points, receiver's first.
std::string keyInfo(const char* label, const std::uint8_t receiver[kPublicKeySize],
                    const std::uint8_t sender[kPublicKeySize]) {
    std::string info = std::string("Content-Encoding: ") + label;
    info += '\0';
    info += "P-256";
    info += '\0';
    for (const std::uint8_t* point : {receiver, sender}) {
        // The length prefix is 16 bits, high byte first. 65 fits in the low byte, so each point is
        // preceded by 00 41.
        info += '\0';
        info += static_cast<char>(kPublicKeySize);
        info.append(reinterpret_cast<const char*>(point), kPublicKeySize);
    }
    return info;
}

// Derives in two stages. The ECDH secret is first mixed with the auth secret as HKDF salt, giving
// prk; prk is then expanded twice with the message salt, once for the content key and once for the
// nonce. A sender without the auth secret therefore arrives at other keys.
int deriveKeyAndNonce(EVP_PKEY* receiverKey, EVP_PKEY* senderKey, const std::uint8_t receiverPoint[kPublicKeySize],
                      const std::uint8_t senderPoint[kPublicKeySize], std::string_view authSecret,
                      std::string_view salt, std::uint8_t contentKey[kContentKeySize], std::uint8_t nonce[kNonceSize]) {
    Secret<kSecretSize> secret;
    std::size_t secretLength = kSecretSize;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, receiverKey, nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), senderKey) <= 0 ||
        EVP_PKEY_derive(ctx.get(), secret.bytes, &secretLength) <= 0 || secretLength != kSecretSize) {
        return EcdhFailed;
    }

    static const char kAuthInfo[] = "Content-Encoding: auth";  // with its NUL: 23 bytes
    Secret<kSecretSize> prk;
    if (!hkdfSha256(u8(authSecret), authSecret.size(), secret.bytes, kSecretSize,
                    reinterpret_cast<const std::uint8_t*>(kAuthInfo), sizeof kAuthInfo, prk.bytes, kSecretSize)) {
        return HkdfFailed;
    }
    // Both expansions share prk and salt, and only the word in the label keeps the key and the
    // nonce apart. Both labels bind the result to this pair of public points.
    const std::string keyLabel = keyInfo("aesgcm", receiverPoint, senderPoint);
    const std::string nonceLabel = keyInfo("nonce", receiverPoint, senderPoint);
    if (!hkdfSha256(u8(salt), salt.size(), prk.bytes, kSecretSize, u8(keyLabel), keyLabel.size(), contentKey,
                    kContentKeySize) ||
        !hkdfSha256(u8(salt), salt.size(), prk.bytes, kSecretSize, u8(nonceLabel), nonceLabel.size(), nonce,
                    kNonceSize)) {
        return HkdfFailed;
    }
    return Ok;
}

// Opens the records in order and joins their data without gaps. On entry *plaintextLength is the
// capacity of plaintext; on Ok it becomes the number of data bytes, and on failure it stays as
// given.
int decryptRecords(const std::uint8_t contentKey[kContentKeySize], const std::uint8_t nonce[kNonceSize],
                   std::uint64_t fullRecord, std::string_view ciphertext, std::uint8_t* plaintext,
                   std::size_t* plaintextLength) {
    const std::uint64_t length = ciphertext.size();
    // A full record must hold more than the 2-byte padding length and the 16-byte tag, so 19 bytes
    // is the smallest size accepted.
    if (fullRecord <= kPaddingLengthSize + kTagSize ||
        fullRecord > std::uint64_t(std::numeric_limits<std::uint32_t>::max())) {
        return DecryptFailed;
    }
    // Rounds up to count a shorter last record. With 4112-byte full records and 5000 bytes of
    // input, (5000 + 4111) / 4112 gives 2 records, the last one 888 bytes long.
    const std::uint64_t records = (length + fullRecord - 1) / fullRecord;
    if (length / kTagSize < records || length == kTagSize * records) return DecryptFailed;
    // The plaintext bound counts a full tag in every record. A last record of a tag
    // or less breaks that count, and GCM writes a record's plaintext before it checks
    // the tag: such a message is refused before anything is decrypted.
    if (length - (records - 1) * fullRecord <= kTagSize) return ShortRecord;
    // The capacity must cover the padding as well, since GCM writes it into the buffer before it
    // is removed. For the 5000 bytes above that is 5000 - 32 = 4968, however short the final text
    // is.
    if (*plaintextLength < length - kTagSize * records) return OutOfMemory;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return OutOfMemory;

    std::size_t out = 0;
    for (std::uint64_t i = 0; i < records; ++i) {
        const std::uint64_t start = i * fullRecord;
        const std::uint64_t end = std::min(start + fullRecord, length);
        const std::size_t recordLength = static_cast<std::size_t>(end - start);
        if (recordLength <= kTagSize) return ShortRecord;
        const std::uint8_t* record = u8(ciphertext) + start;
        const int sealedLength = static_cast<int>(recordLength - kTagSize);
        if (*plaintextLength - out < std::size_t(sealedLength)) return OutOfMemory;

        std::uint8_t recordNonce[kNonceSize];
        std::memcpy(recordNonce, nonce, kNonceSize);
        // XORs the record number, big-endian, into the last eight nonce bytes, because GCM must
        // not use a nonce twice under one key. Record 0 keeps the base nonce, record 1 flips the
        // lowest bit of byte 11, and record 256 that of byte 10.
        for (int b = 0; b < 8; ++b) recordNonce[kNonceSize - 1 - b] ^= static_cast<std::uint8_t>(i >> (8 * b));

        int written = 0;
        int finalWritten = 0;
        // The tag follows the sealed bytes and has to be set before EVP_DecryptFinal_ex, which is
        // the step that verifies it. The reset readies the context for the next record.
        const bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, contentKey, recordNonce) > 0 &&
                        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                            const_cast<std::uint8_t*>(record + sealedLength)) > 0 &&
                        EVP_DecryptUpdate(ctx.get(), plaintext + out, &written, record, sealedLength) > 0 &&
                        EVP_DecryptFinal_ex(ctx.get(), plaintext + out + written, &finalWritten) > 0 &&
                        EVP_CIPHER_CTX_reset(ctx.get()) > 0;
        OPENSSL_cleanse(recordNonce, sizeof recordNonce);
        if (!ok) return DecryptFailed;

        const std::size_t block = static_cast<std::size_t>(written + finalWritten);
        std::uint8_t* data = plaintext + out;
        if (block < kPaddingLengthSize) return BadPadding;
        // Padding is looked at only after the tag has matched. For the block 00 03 00 00 00 68 69
        // the padding is 3, within the 5 bytes left, and the data is the last 2 bytes.
        const std::size_t padding = (std::size_t(data[0]) << 8) | data[1];
        if (padding > block - kPaddingLengthSize) return BadPadding;
        for (std::size_t p = 0; p < padding; ++p) {
            if (data[kPaddingLengthSize + p] != 0) return BadPadding;
        }
        const std::size_t dataLength = block - kPaddingLengthSize - padding;
        // Source and target can overlap, hence memmove. The data moves over its own padding
        // header, and the next record is decrypted right behind it.
        std::memmove(data, data + kPaddingLengthSize + padding, dataLength);
        out += dataLength;
    }
    *plaintextLength = out;
    return Ok;
}

// A record size as the "rs" parameter gives it: digits up to the first other
// character. A sign, or a value beyond 32 bits, is not a record size.
std::optional<std::uint32_t> parseRecordSize(std::string_view value) {
    std::uint64_t n = 0;
    std::size_t digits = 0;
    for (char c : value) {
        if (c < '0' || c > '9') break;
        n = n * 10 + std::uint64_t(c - '0');
        // Testing after each digit keeps n within 32 bits before the next multiplication, so the
        // 64-bit sum cannot wrap however long the digits run. "4096x" gives 4096, "-1" and
        // "4294967296" give nothing.
        if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

}  // namespace

// Multiplies the curve's generator by the scalar and writes the point uncompressed. Both importing
// a private key and generating one rely on it.
int p256PublicKeyOf(const std::uint8_t privateKey[kPrivateKeySize], std::uint8_t publicKey[kPublicKeySize]) {
    Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    Bn d(BN_bin2bn(privateKey, kPrivateKeySize, nullptr));
    if (!group || !d) return OutOfMemory;
    // A private scalar must lie between 1 and the group order minus 1.
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) return BadPrivateKey;
    Point point(EC_POINT_new(group.get()));
    if (!point || !EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, nullptr)) return BadPrivateKey;
    if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, publicKey, kPublicKeySize,
                           nullptr) != kPublicKeySize) {
        return BadPublicKey;
    }
    return Ok;
}

// Fills the three buffers in turn, so a failure can leave the earlier ones already written.
int webpushGenerateKeys(std::uint8_t privateKey[kPrivateKeySize], std::uint8_t publicKey[kPublicKeySize],
                        std::uint8_t authSecret[kAuthSecretSize]) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!ctx) return OutOfMemory;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_group_name(ctx.get(), "P-256") <= 0 ||
        EVP_PKEY_generate(ctx.get(), &raw) <= 0) {
        return KeyGenerationFailed;
    }
    Pkey key(raw);
    BIGNUM* rawD = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &rawD) <= 0) return BadPrivateKey;
    Bn d(rawD);
    // Pads with leading zeros, so a scalar with a small value still fills all 32 bytes.
    if (BN_bn2binpad(d.get(), privateKey, kPrivateKeySize) != int(kPrivateKeySize)) return BadPrivateKey;
    // The point is computed from the exported bytes, which proves that they are usable as a
    // private key by themselves.
    if (p256PublicKeyOf(privateKey, publicKey) != Ok) return BadPublicKey;
    if (RAND_bytes(authSecret, kAuthSecretSize) != 1) return BadAuthSecret;
    return Ok;
}

// Reads salt and record size from the first entry of the Encryption value, then takes the sender's
// point from the Crypto-Key entry that belongs to it. Unknown parameters are ignored, but a
// repeated keyid, rs or salt is an error.
int extractAesgcmParams(std::string_view cryptoKey, std::string_view encryption, std::uint8_t salt[kSaltSize],
                        std::uint8_t dh[kPublicKeySize], std::uint32_t* recordSize) {
    const auto encryptionEntries = parseHeaderParams(encryption);
    if (!encryptionEntries) return BadEncryptionHeader;

    std::optional<std::string_view> keyid;
    std::optional<std::uint32_t> rs;
    bool sawSalt = false;
    std::size_t saltLength = 0;
    for (const HeaderParam& p : encryptionEntries->front().params) {
        const std::string_view name = p.name(encryption);
        const std::string_view value = p.value(encryption);
        if (name == "keyid") {
            if (keyid) return BadEncryptionHeader;
            keyid = value;
        } else if (name == "rs") {
            if (rs) return BadEncryptionHeader;
            rs = parseRecordSize(value);
            // Each record carries a 2-byte padding length and a 16-byte tag, and the
            // full record must still be a 32-bit size.
            if (!rs || *rs < 3 || *rs > std::numeric_limits<std::uint32_t>::max() - kTagSize) return BadRecordSize;
        } else if (name == "salt") {
            if (sawSalt) return BadEncryptionHeader;
            sawSalt = true;
            saltLength = base64UrlDecode(value.data(), value.size(), Base64UrlPadding::Rejected, salt, kSaltSize);
            // A zero length leaves the loop at once and ends as BadSalt below; parameters after it
            // are not examined.
            if (saltLength == 0) break;
        }
    }
    if (saltLength != kSaltSize) return BadSalt;
    *recordSize = rs.value_or(kDefaultRecordSize);

    const auto keyEntries = parseHeaderParams(cryptoKey);
    if (!keyEntries) return BadCryptoKeyHeader;
    const HeaderEntry* chosen = nullptr;
    // A keyid ties the two headers together: the first key entry with the same value is used, and
    // having none is an error instead of a fallback. Without a keyid the first entry is taken.
    if (keyid) {
        for (const HeaderEntry& entry : *keyEntries) {
            for (const HeaderParam& p : entry.params) {
                if (p.name(cryptoKey) == "keyid" && p.value(cryptoKey) == *keyid) {
                    chosen = &entry;
                    break;
                }
            }
            if (chosen) break;
        }
        if (!chosen) return BadDh;
    } else {
        chosen = &keyEntries->front();
    }
    // The first dh parameter decides; later ones in the entry are not tried.
    for (const HeaderParam& p : chosen->params) {
        if (p.name(cryptoKey) != "dh") continue;
        const std::string_view value = p.value(cryptoKey);
        return base64UrlDecode(value.data(), value.size(), Base64UrlPadding::Rejected, dh, kPublicKeySize) ==
                       kPublicKeySize
                   ? Ok
                   : BadDh;
    }
    return BadDh;
}

// Gives the buffer size that decryption demands: the input minus one tag per record. Record size
// 4096 and 5000 bytes give 2 records and 4968. Zero means the record size is out of range or the
// input is too short for its tags.
std::size_t aesgcmPlaintextMaxLength(std::uint32_t recordSize, std::size_t length) {
    // Widened before adding, since a record size near the 32-bit limit would wrap.
    const std::uint64_t fullRecord = std::uint64_t(recordSize) + kTagSize;
    if (fullRecord > std::numeric_limits<std::uint32_t>::max() || fullRecord <= kPaddingLengthSize + kTagSize) {
        return 0;
    }
    const std::uint64_t records = (std::uint64_t(length) + fullRecord - 1) / fullRecord;
    if (length / kTagSize < records) return 0;
    return static_cast<std::size_t>(length - kTagSize * records);
}

// Checks the cheap conditions first, then imports the keys, derives and decrypts; the first
// failure decides the code. The caller passes the capacity in *plaintextLength.
int webpushAesgcmDecrypt(std::string_view privateKey, std::string_view authSecret, std::string_view salt,
                         std::string_view dh, std::uint32_t recordSize, std::string_view ciphertext,
                         std::uint8_t* plaintext, std::size_t* plaintextLength) {
    const std::uint64_t fullRecord = std::uint64_t(recordSize) + kTagSize;
    if (authSecret.size() != kAuthSecretSize) return BadAuthSecret;
    if (salt.size() != kSaltSize) return BadSalt;
    if (ciphertext.empty()) return EmptyCiphertext;
    // The last record has to be shorter than a full one, which marks the end of the message. With
    // record size 4096, 8224 bytes are exactly two full records, so the ending is missing.
    if (ciphertext.size() % fullRecord == 0) return Truncated;

    std::uint8_t receiverPoint[kPublicKeySize];
    Pkey receiver = importPrivateKey(privateKey, receiverPoint);
    if (!receiver) return BadPrivateKey;
    Pkey sender = importPublicKey(dh);
    if (!sender) return BadPublicKey;

    Secret<kContentKeySize> contentKey;
    Secret<kNonceSize> nonce;
    // The derivation reads a full point from the raw dh pointer, so importPublicKey must have
    // checked its length before this call.
    const int code = deriveKeyAndNonce(receiver.get(), sender.get(), receiverPoint, u8(dh), authSecret, salt,
                                       contentKey.bytes, nonce.bytes);
    if (code != Ok) return code;
    return decryptRecords(contentKey.bytes, nonce.bytes, fullRecord, ciphertext, plaintext, plaintextLength);
}

}  // namespace aesgcm

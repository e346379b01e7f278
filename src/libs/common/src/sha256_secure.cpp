/*
 * Computes a SHA-256 digest directly into a SecureBuffer, without an intermediate copy here.
 */
#include "common/sha256_secure.h"

#include <openssl/sha.h>

SecureBuffer sha256Secure(const void* bytes, std::size_t size) {
    SecureBuffer digest(SHA256_DIGEST_LENGTH);
    SHA256(static_cast<const unsigned char*>(bytes), size, digest.data());
    return digest;
}

// SHA-256 of key material, with the digest kept on the secure heap.
#pragma once

#include <cstddef>

#include "common/secure_buffer.h"

// A new 32-byte buffer with the digest of `size` bytes at `bytes`.
SecureBuffer sha256Secure(const void* bytes, std::size_t size);
inline SecureBuffer sha256Secure(const SecureBuffer& buffer) { return sha256Secure(buffer.data(), buffer.size()); }

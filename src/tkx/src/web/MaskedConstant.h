// Masked constants: texts stored as a data block and a mask block of the same length,
// whose bytewise exclusive-or is the text (ending at the first zero byte). Texts sent
// on the network are unmasked into strings; key material only into SecureBuffers.
#pragma once

#include "common/secure_buffer.h"

#include <openssl/crypto.h>

#include <cstddef>
#include <string>

template <std::size_t N>
std::string unmaskText(const unsigned char (&data)[N], const unsigned char (&mask)[N]) {
    std::string out;
    out.reserve(N);
    for (std::size_t i = 0; i < N; ++i) {
        const char c = static_cast<char>(data[i] ^ mask[i]);
        if (c == '\0') break;
        out.push_back(c);
    }
    return out;
}

// Unmasks into a local block, copies the text into a SecureBuffer and wipes the block.
template <std::size_t N>
SecureBuffer unmaskSecure(const unsigned char (&data)[N], const unsigned char (&mask)[N]) {
    unsigned char local[N];
    std::size_t length = N;
    for (std::size_t i = 0; i < N; ++i) {
        local[i] = static_cast<unsigned char>(data[i] ^ mask[i]);
        if (local[i] == 0 && length == N) length = i;
    }
    try {
        SecureBuffer out(local, length);
        OPENSSL_cleanse(local, N);
        return out;
    } catch (...) {
        OPENSSL_cleanse(local, N);
        throw;
    }
}

/*
 * Makes random identifiers of digits and lowercase letters from OpenSSL's generator, one random
 * byte per character.
 */
#include "common/random_string.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

std::string randomString(int length) {
    static const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (length < 0) throw std::invalid_argument("randomString: negative length");
    if (length == 0) return {};
    std::vector<unsigned char> bytes(static_cast<size_t>(length), 0);
    // A failed draw leaves zeros, which would make every identifier "000...": refuse it.
    if (RAND_bytes(bytes.data(), length) != 1) throw std::runtime_error("randomString: the random generator failed");
    std::string result(static_cast<size_t>(length), '0');
    // The remainder keeps the index within the 36 characters: byte 47 gives 47 % 36 = 11, which is
    // 'b'.
    for (size_t i = 0; i < bytes.size(); ++i) result[i] = alphabet[bytes[i] % alphabet.size()];
    return result;
}

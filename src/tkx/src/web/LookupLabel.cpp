/*
 * Derives a repeatable label by hashing the device code with fixed texts and appending eight
 * characters taken from the digest.
 */
#include "web/LookupLabel.h"

#include "common/sha256_secure.h"
#include "web/WebBuildValues.h"

SecureBuffer deriveLookupLabel(const SecureBuffer& deviceCode, const SecureBuffer& constructorText) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const SecureBuffer k1 = webconfig::labelInnerText1();
    const SecureBuffer k2 = webconfig::labelInnerText2();
    // The order of the parts is part of the result: changing it gives every installation a
    // different label.
    const SecureBuffer message = SecureBuffer::concat({constructorText, k2, k1, k2, deviceCode});
    const SecureBuffer digest = sha256Secure(message);
    SecureBuffer derived(8);
    // A digest byte of 100 gives 100 % 36 = 28, which is '2'.
    for (std::size_t i = 0; i < 8 && i < digest.size(); ++i)
        derived[i] = static_cast<unsigned char>(alphabet[digest[i] % 36]);
    return SecureBuffer::concat({deviceCode, derived});
}

// Decryption of stored and published texts (the discovery payload, the settings' encrypted
// values): damaged or hostile data gives a plaintext or an exception, never a read outside
// the data. The first byte picks the salt's place and length.
#include "FuzzTarget.h"

#include <stdexcept>
#include <string>

#include "common/string_encryption.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [selector, rest] = tkxfuzz::select(data, size);
    const std::string payload(rest);
    const std::string passphrase = "fuzz passphrase";
    try {
        const SecureBuffer plain =
            decryptWithPassphrase(passphrase.data(), passphrase.size(), payload.data(), payload.size(), 8, 8, 1);
        FUZZ_CHECK(plain.size() + 16 <= payload.size());
    } catch (const std::exception&) {
    }
    try {
        const std::string plain = decryptString(passphrase, payload, selector >> 4, selector & 15, 1 + (selector & 1));
        FUZZ_CHECK(plain.size() <= payload.size());
    } catch (const std::exception&) {
    }
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    const std::string passphrase = "fuzz passphrase";
    return {{"enc-block", std::string(1, char(0x88)) + "Salted__" +
                              encryptString(passphrase, R"({"h":"api.example.test"})", "saltsalt", 1)},
            {"salt-first", std::string(1, char(0x08)) + encryptString(passphrase, "token", "12345678", 1)},
            {"empty", std::string(1, char(0x88)) + "Salted__" + encryptString(passphrase, "", "saltsalt", 1)}};
}

// Makes the encrypted discovery payload the way the service publishes it: the JSON
// {"h": domain} encrypted like `openssl enc -aes-256-cbc -md sha256 -salt`, in Base64.
#pragma once

#include <string>

namespace websim {

// Base64 text (one line) of "Salted__", an 8-byte random salt and the ciphertext.
std::string makeDiscoveryPayload(const std::string& domain, const std::string& passphrase);

// Same, but the plaintext is given as it is (to publish malformed payloads).
std::string encryptPayloadText(const std::string& plaintext, const std::string& passphrase);

}  // namespace websim

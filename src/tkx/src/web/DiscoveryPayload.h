// Decoding of one resolver's answer into the API domain: the TXT text (by resolver
// kind) is Base64 of an OpenSSL "enc" block (AES-256-CBC, SHA-256 key derivation) whose
// plaintext is the JSON {"h": domain}.
#pragma once

#include "common/secure_buffer.h"

#include <string>

// kind: 0 DoH (wire reply), 1 DoT (the TXT text itself), 2 DoJ (JSON reply). Returns the
// domain without one trailing dot (possibly empty); throws on any failure.
std::string decodeDiscoveryPayload(int kind, const std::string& response);

// The payload passphrase, unmasked into secure memory for one decryption.
SecureBuffer payloadPassphrase();

// Member "h" of the JSON plaintext; std::runtime_error "Failed to parse domain: ..." otherwise.
std::string parseDomainPayload(const std::string& plaintext);

// The installation's lookup label: the device code followed by eight characters
// derived from it, naming the installation's discovery record and sent as "subdomain".
#pragma once

#include "common/secure_buffer.h"

// Device code + 8 characters of "abcdefghijklmnopqrstuvwxyz0123456789" from the SHA-256
// of (constructorText, K2, K1, K2, deviceCode). Deterministic; every intermediate value
// lives in SecureBuffers.
SecureBuffer deriveLookupLabel(const SecureBuffer& deviceCode, const SecureBuffer& constructorText);
